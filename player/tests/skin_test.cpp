// The generated player skin, the "wmphost" scriptable object, the skin interface over the skin
// objects, and the equalizer and visualizer fronts, over the fake control's skin objects.
#include "player/tests/player_fixture.h"

#include "player/WMPRemoteHost.h"
#include "player/WMPSkinInterface.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <win/lumetra_test_hooks.h>

#include <sys/stat.h>

namespace lumetra::testing::player {
namespace {

using Lines = std::vector<std::wstring>;

const wchar_t kSkin800x600[] =
    L"<THEME version=\"1.0\">\n"
    L"  <VIEW width=\"800\" height=\"600\"\n"
    L"    backgroundColor=\"black\"     onload=\""
    L"        wmphost.SetEffectsDispatch(viz);"
    L"        wmphost.SetEqualizerSettingsDispatch(eqs);"
    L"        wmphost.SetVideoDispatch(vid);"
    L"        wmphost.SetVideoSettingsDispatch(vst)\"  >\n"
    L"\n"
    L"    <PLAYER></PLAYER>\n"
    L"\n"
    L"    <EFFECTS id=\"viz\" allowAll=\"true\" top=\"0\" left=\"0\" width=\"800\" height=\"600\" windowed=\"true\" "
    L"visible=\"true\"/>\n"
    L"    <EQUALIZERSETTINGS id=\"eqs\" crossFade=\"true\" crossFadeWindow=\"400\" enhancedAudio=\"false\" "
    L"normalization=\"true\"/>\n"
    L"    <VIDEO id=\"vid\" backgroundColor=\"black\" top=\"0\" left=\"0\" width=\"800\" height=\"600\" "
    L"visible=\"true\" stretchToFit=\"false\"/>\n"
    L"    <VIDEOSETTINGS id=\"vst\" />\n"
    L"  </VIEW>\n"
    L"</THEME>\n";

TEST_F(PlayerTest, GeneratedSkinIsWrittenAndItsObjectsArrive) {
  lumetra::CWMPRemoteHost* host = Control().GetRemoteHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetSkinAsString(), kSkin800x600);
  // the control asked for the skin while it was made, and its script handed over the objects
  ASSERT_EQ(Fake().skinFile.rfind(L"file://" + file::GetRuntimeDir(), 0), 0u) << "in the user's own folder";
  std::wstring path = Fake().skinFile.substr(7);
  EXPECT_EQ(str::ConvertUTF82W(ReadFile(str::ConvertW2UTF8(path))), kSkin800x600);
  EXPECT_EQ(Fake().scriptName, L"wmphost");
  EXPECT_EQ(host->Skin().EffectsObject(), static_cast<IDispatch*>(Fake().effects.p));
  EXPECT_EQ(host->Skin().EqualizerObject(), static_cast<IDispatch*>(Fake().equalizer.p));

  CComObject<lumetra::CWMPRemoteHost>* made = nullptr;
  CComObject<lumetra::CWMPRemoteHost>::CreateInstance(&made);
  CComPtr<IServiceProvider> holdBare(made);
  lumetra::CWMPRemoteHost& bare = *made;
  EXPECT_NE(bare.GetSkinAsString().find(L"<VIEW width=\"0\" height=\"0\""), std::wstring::npos);
  BSTR text = nullptr;
  EXPECT_EQ(bare.GetServiceType(&text), S_OK);
  EXPECT_EQ(str::ConvertBSTR2W(text, 0), L"Local");
  SysFreeString(text);
  EXPECT_EQ(bare.GetApplicationName(&text), S_OK);
  EXPECT_EQ(str::ConvertBSTR2W(text, 0), L"lumetra.jukebox");
  SysFreeString(text);
}

// Each host writes its skin to a file of its own in the user's own folder, rewritten on each
// request and removed with the host; a file of the old fixed name in the temporary folder,
// which every user shares, is neither read nor in the way.
TEST_F(PlayerTest, EachHostsSkinIsAFileOfItsOwnInTheUsersFolder) {
  char runtime[4096] = {};
  ASSERT_GT(LumetraGetRuntimeFolder(runtime, sizeof runtime), 0u);
  ASSERT_EQ(file::GetRuntimeDir(), str::ConvertUTF82W(runtime) + L"/") << "the user's runtime folder";
  const std::string shared = str::ConvertW2UTF8(file::GetTempDir() + L"wmpskin.wms");
  const std::string another = "<THEME>another user's</THEME>";
  WriteFile(shared, another);
  ASSERT_EQ(chmod(shared.c_str(), 0444), 0);
  auto ask = [](lumetra::CWMPRemoteHost& host) {
    BSTR text = nullptr;
    EXPECT_EQ(host.GetCustomUIMode(&text), S_OK);
    std::wstring answer = str::ConvertBSTR2W(text, 0);
    SysFreeString(text);
    EXPECT_EQ(answer.rfind(L"file://" + file::GetRuntimeDir(), 0), 0u) << str::ConvertW2UTF8(answer);
    return answer.size() > 7 ? answer.substr(7) : std::wstring();
  };
  CComObject<lumetra::CWMPRemoteHost>*first = nullptr, *second = nullptr;
  CComObject<lumetra::CWMPRemoteHost>::CreateInstance(&first);
  CComObject<lumetra::CWMPRemoteHost>::CreateInstance(&second);
  CComPtr<IServiceProvider> holdFirst(first), holdSecond(second);
  std::wstring one = ask(*first), two = ask(*second);
  EXPECT_NE(one, two) << "a name of each host's own";
  EXPECT_EQ(ask(*first), one) << "a second request rewrites the host's file";
  for (const std::wstring& path : {one, two})
    EXPECT_EQ(str::ConvertUTF82W(ReadFile(str::ConvertW2UTF8(path))), first->GetSkinAsString());
  EXPECT_EQ(ReadFile(shared), another) << "the shared folder's file is left alone";
  holdFirst.Release();
  holdSecond.Release();
  EXPECT_FALSE(file::DoesFileExist(one));
  EXPECT_FALSE(file::DoesFileExist(two));
  chmod(shared.c_str(), 0644);
}

// The skin script lives in a file the user can write: whatever it passes, the scriptable
// object checks the arguments before it uses them.
TEST_F(PlayerTest, ScriptableObjectChecksItsArguments) {
  lumetra::CWMPRemoteHost* host = Control().GetRemoteHost();
  CComPtr<IDispatch> wmphost;
  ASSERT_EQ(host->GetScriptableObject(nullptr, &wmphost), S_OK);
  EXPECT_EQ(wmphost.p, Fake().scriptable.p) << "the same object each time";
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"SetEqualizerSettingsDispatch"), const_cast<LPOLESTR>(L"Other"),
                      const_cast<LPOLESTR>(L"setEffectsDispatch")};
  DISPID ids[3] = {};
  EXPECT_EQ(wmphost->GetIDsOfNames(IID_NULL, names, 3, 0x800, ids), S_OK);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 0);
  EXPECT_EQ(ids[2], 0) << "names are compared with case";

  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 0x1234;
  struct Row {
    const char* label;
    DISPID id;
    DISPPARAMS params;
    HRESULT expected;
  } rows[] = {
      {"unknown member", 0, DISPPARAMS{&number, nullptr, 1, 0}, DISP_E_MEMBERNOTFOUND},
      {"no argument", 2, DISPPARAMS{nullptr, nullptr, 0, 0}, DISP_E_BADPARAMCOUNT},
      {"a number where an object belongs", 2, DISPPARAMS{&number, nullptr, 1, 0}, DISP_E_TYPEMISMATCH},
  };
  for (Row& row : rows) {
    UINT argError = 99;
    EXPECT_EQ(wmphost->Invoke(row.id, IID_NULL, 0x400, DISPATCH_METHOD, &row.params, nullptr, nullptr, &argError),
              row.expected)
        << row.label;
  }
  EXPECT_EQ(host->Skin().EqualizerObject(), static_cast<IDispatch*>(Fake().equalizer.p)) << "still the skin's";
}

TEST_F(PlayerTest, SkinObjectLackingANameIsNotKept) {
  lumetra::CWMPSkinInterface skin;
  CComObject<wmp::FakeSkinObject>* partial = nullptr;
  CComObject<wmp::FakeSkinObject>::CreateInstance(&partial);
  CComPtr<IDispatch> hold(partial);
  partial->names = {L"width", L"height"};
  EXPECT_EQ(skin.SetEffectsDispatch(partial), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(skin.EffectsObject(), nullptr);
  EXPECT_EQ(skin.EffectsIds().size(), 23u);
  EXPECT_EQ(skin.GetEffectCount(), 0) << "an object that never arrived answers nothing";
  EXPECT_EQ(skin.CallMethod(partial, 0, DISPATCH_METHOD, nullptr), E_INVALIDARG);
}

TEST_F(PlayerTest, SkinInterfaceReadsTheTypesItAccepts) {
  lumetra::CWMPSkinInterface skin;
  struct Row {
    const char* label;
    VARTYPE vt;
    LONG raw;
    int expected;
  } rows[] = {{"unsigned 16 bits reads signed", VT_UI2, 65535, -1},
              {"signed 8 bits", VT_I1, 0xff, -1},
              {"unsigned 8 bits", VT_UI1, 0xff, 255},
              {"32 bits", VT_I4, 123456, 123456}};
  for (const Row& row : rows) {
    CComObject<wmp::FakeSkinObject>* object = nullptr;
    CComObject<wmp::FakeSkinObject>::CreateInstance(&object);
    CComPtr<IDispatch> hold(object);
    object->names = {L"value"};
    VARIANT v;
    VariantInit(&v);
    v.vt = row.vt;
    v.lVal = row.raw;
    object->values[L"value"] = v;
    EXPECT_EQ(skin.GetLongAttribute(object, 1), row.expected) << row.label;
  }
  // a text where a boolean belongs is an error, not a guess
  CComObject<wmp::FakeSkinObject>* object = nullptr;
  CComObject<wmp::FakeSkinObject>::CreateInstance(&object);
  CComPtr<IDispatch> hold(object);
  object->names = {L"flag"};
  object->texts[L"flag"] = L"yes";
  EXPECT_THROW(skin.GetBooleanAttribute(object, 1), err::CException);
  // a title of exactly the buffer's size is not copied
  wchar_t buffer[4] = L"old";
  CComObject<wmp::FakeSkinObject>* effects = nullptr;
  CComObject<wmp::FakeSkinObject>::CreateInstance(&effects);
  CComPtr<IDispatch> holdEffects(effects);
  effects->names = Fake().effects->names;
  effects->texts[L"currentEffectTitle"] = L"four";
  ASSERT_EQ(skin.SetEffectsDispatch(effects), S_OK);
  skin.GetCurrentEffectTitle(buffer, 4);
  EXPECT_EQ(std::wstring(buffer), L"old");
  effects->texts[L"currentEffectTitle"] = L"abc";
  skin.GetCurrentEffectTitle(buffer, 4);
  EXPECT_EQ(std::wstring(buffer), L"abc");
}

TEST_F(PlayerTest, EqualizerPutsTheBandsTheControlHas) {
  lumetra::IEqualizer* eq = Player().GetEqualizer();
  EXPECT_EQ(eq->GetBandCount(), 10);
  eq->SetBandGain(2, 5.9);
  EXPECT_EQ(Fake().equalizer->Number(L"gainLevel3"), 5.0);
  size_t puts = Fake().equalizer->log.size();
  eq->SetBandGain(10, 3.0);
  eq->SetBandGain(-1, 3.0);
  EXPECT_EQ(Fake().equalizer->log.size(), puts) << "bands outside 0..9 change nothing";
  double min = 0, max = 0, gain = 9;
  eq->GetBandInfo(4, &min, &max, &gain);
  EXPECT_EQ(min, -14);
  EXPECT_EQ(max, 14);
  EXPECT_EQ(gain, 0.0);
  Fake().equalizer->failures[L"bypass"] = E_FAIL;
  EXPECT_THROW(eq->SetBypass(true), err::CException);
  EXPECT_TRUE(eq->GetBypass()) << "the cached flag stays set";
  int bands = 0;
  EXPECT_THROW(Control().GetEqualizerInfo(nullptr, nullptr, nullptr), err::CException);
  EXPECT_EQ(Control().GetEqualizerInfo(&bands, nullptr, nullptr), 10);
}

TEST_F(PlayerTest, VisualizerStepsThroughTheEffectRing) {
  lumetra::IVisualizer* vis = Player().GetVisualizer();
  ASSERT_EQ(vis->GetEffectCount(), 3);
  EXPECT_EQ(vis->GetEffectName(1), L"Battery");
  EXPECT_EQ(vis->GetPresetName(0, 2), L"Fire Storm");
  EXPECT_EQ(vis->GetEffectName(-1), L"");
  EXPECT_EQ(vis->GetPresetName(0, 99), L"");
  struct Row {
    const char* label;
    void (lumetra::IVisualizer::*step)();
    int effect, preset;
  } rows[] = {{"previous effect from 0 wraps to the last", &lumetra::IVisualizer::PreviousEffect, 2, 0},
              {"next effect from the last wraps to 0", &lumetra::IVisualizer::NextEffect, 0, 0},
              {"previous preset from 0 wraps to the last", &lumetra::IVisualizer::PreviousPreset, 0, 2},
              {"next preset from the last wraps to 0", &lumetra::IVisualizer::NextPreset, 0, 0}};
  for (const Row& row : rows) {
    (vis->*row.step)();
    EXPECT_EQ(vis->GetCurrentEffect(), row.effect) << row.label;
    EXPECT_EQ(vis->GetCurrentPreset(), row.preset) << row.label;
    EXPECT_EQ(Fake().ring.effect, row.effect) << row.label << ": the control stands there too";
    EXPECT_EQ(Fake().ring.preset, row.preset) << row.label << ": the control stands there too";
  }
  m_events->lines.clear();
  vis->SetEffectByName(L"Battery", 1);
  EXPECT_EQ(m_events->lines, (Lines{L"VisChange 1 Battery 1 Dance"}));
  vis->SetEffectByName(L"No such effect", 0);
  EXPECT_EQ(vis->GetCurrentEffect(), 1) << "nothing matched: the indices stay on the list";
  EXPECT_EQ(vis->GetPresetCount(), 2);
  vis->NextPreset();
  EXPECT_EQ(vis->GetCurrentPreset(), 0);
}

TEST_F(PlayerTest, VisualizerWithoutEffectsStepsNowhere) {
  // a control whose effects object has no effects: no division by a zero count
  PlayerRig rig;
  rig.m_factory.prepare = [](wmp::FakeControl& f) { f.ring.effects.clear(); };
  rig.SetUp();
  lumetra::IVisualizer* vis = rig.Player().GetVisualizer();
  EXPECT_EQ(vis->GetEffectCount(), 0);
  vis->NextEffect();
  vis->NextPreset();
  vis->PreviousEffect();
  vis->PreviousPreset();
  vis->SetEffect(3, 1);
  EXPECT_EQ(vis->GetCurrentEffect(), 0);
  EXPECT_EQ(vis->GetPresetName(0, 0), L"");
  rig.TearDown();
}

// The step methods answer their code instead of throwing, so a step the effects object refuses
// is tried once more and the control still reaches the effect asked for.
TEST_F(PlayerTest, VisualizerTriesARefusedStepAgain) {
  lumetra::IVisualizer* vis = Player().GetVisualizer();
  ASSERT_EQ(vis->GetEffectCount(), 3);  // the list is read before any step fails
  struct Row {
    const char* label;
    const wchar_t* method;
    int effect, preset;
  } rows[] = {{"forward to the last effect", L"nextEffect", 2, 0},
              {"back to the first effect", L"previousEffect", 0, 0}};
  for (const Row& row : rows) {
    std::function<HRESULT()> step = Fake().effects->methods[row.method];
    int calls = 0;
    Fake().effects->methods[row.method] = [step, &calls] { return calls++ == 0 ? E_FAIL : step(); };
    vis->SetEffect(row.effect, row.preset);
    Fake().effects->methods[row.method] = step;
    EXPECT_EQ(calls, 3) << row.label << ": two steps and the refused one asked again";
    EXPECT_EQ(Fake().ring.effect, row.effect) << row.label;
    EXPECT_EQ(vis->GetCurrentEffect(), row.effect) << row.label;
  }
}

// The skin interface holds the objects it was handed: a control that lets go of them (a skin
// reloaded, the control closed) leaves the equalizer and the visualizer working on them.
TEST_F(PlayerTest, SkinObjectsOutliveTheControlsHoldOnThem) {
  lumetra::IEqualizer* eq = Player().GetEqualizer();
  ASSERT_EQ(eq->GetBandCount(), 10);
  // the only other holder of the equalizer settings lets go (the effects object the fake's ring
  // drives stays with the fake)
  Fake().equalizer.Release();
  Fake().video.Release();
  Fake().videoSettings.Release();
  EXPECT_EQ(eq->GetBandCount(), 10);
  EXPECT_TRUE(Player().GetNormalization());
  eq->SetBandGain(2, 5.9);
  Player().SetWindowPos(nullptr, 0, 0, 640, 480);  // sizes the video object
}

}  // namespace
}  // namespace lumetra::testing::player
