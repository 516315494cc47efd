// The effect objects behind the player's equalizer and visualizer: thin fronts over the hosted
// control's equalizer and visualisation operations; the audio and video effects are empty.
#pragma once

#include "shared/IEffects.h"

namespace lumetra {

class CWMPControl;

class CEqualizer : public IEqualizer {
public:
  explicit CEqualizer(CWMPControl* control) : m_control(control) {}
  int GetBandCount() override;
  bool GetBypass() override { return m_bypass; }
  void SetBypass(bool bypass) override;
  double GetBalance() override;
  void SetBalance(const double& balance) override;
  void SetBandGain(int band, const double& gain) override;
  double GetBandGain(int) override { return 0.0; }
  void GetBandInfo(int band, double* min, double* max, double* gain) override;

private:
  CWMPControl* m_control;  // not owned: the player's control
  bool m_bypass = false;   // cached; kept even when the control refuses the change
};

class CVisualizer : public IVisualizer {
public:
  CVisualizer(IPlayer* player, CWMPControl* control) : m_player(player), m_control(control) {}
  int GetEffectCount() override;
  int GetPresetCount() override;
  void SetEffectByName(const std::wstring& title, int preset) override;
  void SetEffect(int effect, int preset) override;
  int GetCurrentEffect() override;
  int GetCurrentPreset() override;
  std::wstring GetEffectName(int effect) override;
  std::wstring GetPresetName(int effect, int preset) override;
  void NextEffect() override;
  void NextPreset() override;
  void PreviousEffect() override;
  void PreviousPreset() override;

private:
  IPlayer* m_player;       // not owned
  CWMPControl* m_control;  // not owned: the player's control
};

class CAudioEffects : public IAudioEffects {};
class CVideoEffects : public IVideoEffects {};

}  // namespace lumetra
