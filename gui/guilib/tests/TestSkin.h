// What the skin engine's tests share: stand-in objects for the widget kinds the test skin uses
// (placeholder, image, text, button, script), their creators, a recording command sink and a
// persistent store in memory.
#pragma once

#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IGuiObjectFactory.h"
#include "gui/guilib/skin/GuiNode.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace GuiLib::testskin {

// A plain object that records what reaches it.
class CRecorder : public CGuiObject {
public:
  bool ReceiveAction(CPropBag& bag) override {
    received.push_back(bag);
    return CGuiObject::ReceiveAction(bag);
  }
  void OnKey(int32_t c) override {
    keys.push_back(c);
    CGuiObject::OnKey(c);
  }
  // File drags and drops, as "<call> <name>" in the log the test gives (none: not kept).
  void OnDragEnter(int32_t, int32_t) override { Note(L"enter"); }
  void OnDragOver(int32_t, int32_t) override { Note(L"over"); }
  void OnDragLeave() override { Note(L"leave"); }
  void OnFilesDropped(int32_t x, int32_t y, const std::vector<std::wstring>& files) override {
    Note(L"drop");
    dropped = files;
    CGuiObject::OnFilesDropped(x, y, files);
  }
  std::vector<CPropBag> received;
  std::vector<int32_t> keys;
  std::vector<std::wstring>* dragLog = nullptr;
  std::vector<std::wstring> dropped;

private:
  void Note(const wchar_t* call) {
    if (dragLog) dragLog->push_back(std::wstring(call) + L" " + GetName());
  }
};

// IMAGE and BUTTON: a resizable image drawn at the object's rectangle.
class CTestImage : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override;
  void MeasureSize(int32_t& width, int32_t& height) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  CGuiResizableImage image;
};

// TEXT: its "text" attribute in its style.
class CTestText : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override;
  void MeasureSize(int32_t& width, int32_t& height) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  CGuiText style;
  std::wstring text;
  IBitmap* bitmap = nullptr;
  ~CTestText() override { IBitmap::ReleaseBitmap(bitmap); }
};

// LUA_SCRIPT: runs its file_script at Init.
class CTestScript : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override;
};

// Registers NOOP, IMAGE, TEXT, BUTTON, LUA_SCRIPT and RECORDER, in place of the built-in kinds.
void RegisterTestCreators(IGuiObjectFactory* factory);
// Registers RECORDER alone, beside the built-in kinds.
void RegisterRecorder(IGuiObjectFactory* factory);

class CCommandLog : public IAppGuiEvents {
public:
  void ExecuteCommand(const std::wstring& command, CPropBag& bag) override {
    commands.push_back(command);
    bags.push_back(bag);
  }
  std::vector<std::wstring> commands;
  std::vector<CPropBag> bags;
};

// Keeps the tree it is given; Load answers with a copy of what was saved last.
class CMemoryStore : public IGuiPersistentDataStore {
public:
  ~CMemoryStore() override { delete saved; }
  bool Load(CGuiNode*& tree) override {
    if (!loadSucceeds) return false;
    tree = saved ? saved->Clone() : new CGuiNode(L"ROOT");
    return true;
  }
  bool Save(CGuiNode*& tree) override {
    if (!tree) return false;
    delete saved;
    saved = tree->Clone();
    ++saves;
    return true;
  }
  bool loadSucceeds = true;
  CGuiNode* saved = nullptr;
  int saves = 0;
};

// An 8-bit RGBA PNG whose pixels pixel(x, y, rgba) gives.
void WriteRgbaPng(const std::string& path, int w, int h, const std::function<void(int, int, unsigned char*)>& pixel);

// Small real images whose headers claim width x height: only the size they declare is hostile.
void WritePngClaiming(const std::string& path, uint32_t width, uint32_t height);
void WriteJpegClaiming(const std::string& path, uint16_t width, uint16_t height);
// A BMP header claiming width x height, 24 bits, followed by one row's worth of bytes.
std::string BmpClaiming(int32_t width, int32_t height);

// Writes the test skin (main.xml, its include, script and images) into dir.
void WriteTestSkin(const std::string& dir);

// The debugger output since the last call, as one text.
std::wstring DebugOutput();

// The processor time this thread has used, which a loaded machine does not stretch as it
// stretches the clock's.
std::chrono::duration<double> ThreadTime();

// While it lives, the skin loads' end check answers "ended" from its nth question on (never
// for 0); it counts the questions. The check is none again after it.
class CProgramEndsAt {
public:
  explicit CProgramEndsAt(int nth);
  ~CProgramEndsAt();
  CProgramEndsAt(const CProgramEndsAt&) = delete;
  CProgramEndsAt& operator=(const CProgramEndsAt&) = delete;
  int Asked() const;
};

}  // namespace GuiLib::testskin
