// TEXT, one line in one text style that sizes itself to its text, and MULTI_LINE_TEXT, a text
// wrapped at spaces into the lines that fit its width, scrolled line by line.
#pragma once

#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"

#include <vector>

namespace GuiLib {

class IBitmap;

constexpr GUID IID_ITextControl = {0x2D665EE0, 0x2C0B, 0x4B14, {0xA6, 0xF0, 0x09, 0xAA, 0xF6, 0x63, 0xEC, 0xAE}};

class ITextControl {
public:
  virtual void SetText(const std::wstring& text) = 0;

protected:
  ~ITextControl() = default;
};

class CTextGuiObj : public CGuiObject, public ITextControl, public IGuiControl {
public:
  ~CTextGuiObj() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  void SetText(const std::wstring& text) override;
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }

  const std::wstring& Text() const { return m_text; }

private:
  void Render(int32_t limit);
  void Resize(bool relayout);
  int32_t Shift();

  std::wstring m_text;
  CGuiText m_style;
  IBitmap* m_rendered = nullptr;
  bool m_ellipsis = false, m_selected = false, m_showEnd = false;
  bool m_skinWidth = false, m_skinHeight = false;
  int32_t m_skinW = 0, m_skinH = 0;
};

class CMultiLineTextGuiObj : public CGuiObject {
public:
  ~CMultiLineTextGuiObj() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool SetRect(const GuiRect& rect) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;

  const std::wstring& Text() const { return m_text; }
  // The lines laid out so far, as text (empty lines empty), and the first line shown.
  std::vector<std::wstring> LaidOutLines() const;
  int32_t FirstLine() const { return m_firstLine; }
  // Lays the lines out up to the last one that would show.
  void LayOutVisible();

private:
  void DropLines();
  void MeasureFontLine();
  void LayOut(int32_t lastLine);

  GuiColor m_background = GuiColor::RGBA(0, 0, 0, 0);
  std::wstring m_text;
  CGuiText m_style;
  bool m_selected = false;
  std::vector<int32_t> m_lineEnds;
  std::vector<IBitmap*> m_lineImages;
  bool m_finished = false;  // the text is laid out, or a word too wide stopped it
  int32_t m_firstLine = 0;
  int32_t m_fontLineHeight = 0;
  int32_t m_lineHeight = 0;
};

class CTextGuiObjCreator : public CCreatorOf<CTextGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CTextGuiObjCreator>(factory, L"TEXT"); }
};

class CMultiLineTextGuiObjCreator : public CCreatorOf<CMultiLineTextGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CMultiLineTextGuiObjCreator>(factory, L"MULTI_LINE_TEXT");
  }
};

}  // namespace GuiLib
