// CWMPSkinInterface: typed access to the four scriptable objects of the generated player skin
// (effects, equalizer settings, video, video settings), whose member ids are resolved once from
// fixed name tables; and CWMPScriptableObject, the "wmphost" object the skin's script calls.
#pragma once

#include <win/atlbase.h>
#include <win/unknwn.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

namespace lumetra {

class CWMPRemoteHost;

class CWMPSkinInterface {
public:
  CWMPSkinInterface() = default;
  virtual ~CWMPSkinInterface() = default;
  CWMPSkinInterface(const CWMPSkinInterface&) = delete;
  CWMPSkinInterface& operator=(const CWMPSkinInterface&) = delete;

  // Each resolves the object's whole name table in one call and keeps the object only then.
  virtual HRESULT SetEffectsDispatch(IDispatch* object);
  virtual HRESULT SetEqualizerSettingsDispatch(IDispatch* object);
  virtual HRESULT SetVideoDispatch(IDispatch* object);
  virtual HRESULT SetVideoSettingsDispatch(IDispatch* object);

  // Effects.
  virtual void PutEffectsWidth(int width);
  virtual void PutEffectsHeight(int height);
  virtual void PutAllowAll(bool allow);
  virtual int GetCurrentEffectPresetCount();
  // Copied into the buffer only when the text is shorter than size characters.
  virtual void GetCurrentEffectTitle(wchar_t* buffer, int size);
  virtual void GetCurrentPresetTitle(wchar_t* buffer, int size);
  virtual int GetCurrentPreset();
  virtual int GetEffectCount();
  virtual bool GetFullScreen();
  virtual void PutFullScreen(bool fullScreen);
  // The six methods answer the call's HRESULT: stepping retries on a failed step.
  virtual HRESULT next();
  virtual HRESULT nextEffect();
  virtual HRESULT nextPreset();
  virtual HRESULT previous();
  virtual HRESULT previousEffect();
  virtual HRESULT previousPreset();
  virtual void Reserved1(int) {}
  virtual void Reserved2(int) {}
  // Equalizer settings.
  virtual int GetBandCount();
  virtual void PutBypass(bool bypass);
  virtual bool GetCrossFade();
  virtual void PutCrossFade(bool crossFade);
  virtual int GetCrossFadeWindow();
  virtual void PutCrossFadeWindow(int ms);
  virtual float GetGainRange(int);
  virtual void PutGainLevel1(float gain);
  virtual void PutGainLevel2(float gain);
  virtual void PutGainLevel3(float gain);
  virtual void PutGainLevel4(float gain);
  virtual void PutGainLevel5(float gain);
  virtual void PutGainLevel6(float gain);
  virtual void PutGainLevel7(float gain);
  virtual void PutGainLevel8(float gain);
  virtual void PutGainLevel9(float gain);
  virtual void PutGainLevel10(float gain);
  virtual bool GetNormalization();
  virtual void PutNormalization(bool normalization);
  // Video.
  virtual void PutVideoWidth(int width);
  virtual void PutVideoHeight(int height);

  // Generic access; gets and puts throw lumetra::err::CException on failure.
  virtual bool GetBooleanAttribute(IDispatch* object, DISPID id);
  virtual int GetLongAttribute(IDispatch* object, DISPID id);
  virtual std::wstring GetStringAttribute(IDispatch* object, DISPID id);
  virtual HRESULT PutBooleanAttribute(IDispatch* object, DISPID id, bool value);
  virtual HRESULT PutLongAttribute(IDispatch* object, DISPID id, int value);
  virtual HRESULT PutFloatAttribute(IDispatch* object, DISPID id, float value);
  virtual HRESULT CallMethod(IDispatch* object, DISPID id, WORD flags, const char* format, ...);
  // One variant per '#' of the format, filled backwards (the invocation order); false when the
  // format names a type outside the table.
  virtual bool BuildArguments(std::vector<VARIANTARG>& arguments, const char* format, va_list list);

  // What the tests and the control read of the objects' state.
  IDispatch* EffectsObject() const { return m_effects.object; }
  IDispatch* EqualizerObject() const { return m_equalizer.object; }
  const std::vector<DISPID>& EffectsIds() const { return m_effects.ids; }

private:
  struct SkinObject {
    // A reference of its own: a control that reloads its skin or closes lets go of its objects,
    // and a pointer without one would dangle.
    CComPtr<IDispatch> object;
    std::vector<DISPID> ids;  // one per name of the object's table, in table order
  };
  HRESULT Resolve(SkinObject& target, IDispatch* object, const wchar_t* const* names, int count);
  HRESULT Method(SkinObject& target, int index, const char* function);
  void PutGain(int band, float gain);

  SkinObject m_effects;
  SkinObject m_equalizer;
  SkinObject m_video;
  SkinObject m_videoSettings;
};

// "wmphost": the skin's script hands the four objects to it; it passes them to the remote host.
class CWMPScriptableObject : public IDispatch {
public:
  explicit CWMPScriptableObject(CWMPRemoteHost* host) : m_host(host) {}
  CWMPScriptableObject(const CWMPScriptableObject&) = delete;
  CWMPScriptableObject& operator=(const CWMPScriptableObject&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argError) override;

  void SetHost(CWMPRemoteHost* host) { m_host = host; }

protected:
  virtual ~CWMPScriptableObject() = default;

private:
  CWMPRemoteHost* m_host;  // not owned; the remote host outlives its reference on this object
  std::atomic<ULONG> m_refs{0};
};

}  // namespace lumetra
