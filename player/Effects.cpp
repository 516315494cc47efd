// CEqualizer, CVisualizer and the empty effect objects, with their factories.
#include "player/Effects.h"

#include "player/Player.h"
#include "player/WMPControl.h"

#include <memory>

namespace lumetra {

// Passes equalizer and visualizer requests on to the player's media control and adds a few rules
// of its own, such as wrapping around when stepping through effects and presets. The stepping
// methods read count and current index from the control and end in SetEffect. The factories make
// an equalizer or visualizer only for a CPlayer, whose control both borrow, so they have to be
// destroyed before that control.
int CEqualizer::GetBandCount() {
  int bands = 0;
  return m_control->GetEqualizerInfo(&bands, nullptr, nullptr);
}

void CEqualizer::SetBypass(bool bypass) {
  m_bypass = bypass;
  m_control->SetBypass(bypass);
}

double CEqualizer::GetBalance() { return m_control->GetBalance(); }

void CEqualizer::SetBalance(const double& balance) { m_control->SetBalance(balance); }

void CEqualizer::SetBandGain(int band, const double& gain) { m_control->SetBandGain(band, static_cast<int>(gain)); }

// The band number is ignored, so all bands report the same range. Each out pointer may be null,
// and the gain is a fixed 0.0, as in GetBandGain.
void CEqualizer::GetBandInfo(int, double* min, double* max, double* gain) {
  int bands = 0, low = 0, high = 0;
  m_control->GetEqualizerInfo(&bands, &low, &high);
  if (min) *min = low;
  if (max) *max = high;
  if (gain) *gain = 0.0;
}

int CVisualizer::GetEffectCount() { return m_control->GetEffectCount(); }
int CVisualizer::GetPresetCount() { return m_control->GetPresetCount(); }
void CVisualizer::SetEffectByName(const std::wstring& title, int preset) { m_control->SetEffectByName(title, preset); }
void CVisualizer::SetEffect(int effect, int preset) { m_control->SetEffect(effect, preset); }
int CVisualizer::GetCurrentEffect() { return m_control->GetCurrentEffect(); }
int CVisualizer::GetCurrentPreset() { return m_control->GetCurrentPreset(); }
std::wstring CVisualizer::GetEffectName(int effect) { return m_control->GetEffectName(effect); }
std::wstring CVisualizer::GetPresetName(int effect, int preset) { return m_control->GetPresetName(effect, preset); }

// With no effects or no presets there is nothing to step to (and no count to wrap by).
void CVisualizer::NextEffect() {
  int count = GetEffectCount();
  if (count <= 0) return;
  // Starts at preset 0, since the old preset number need not exist in the new effect. With 3
  // effects, 2 is followed by (2 + 1) % 3 = 0.
  SetEffect((GetCurrentEffect() + 1) % count, 0);
}

void CVisualizer::NextPreset() {
  int count = GetPresetCount();
  if (count <= 0) return;
  SetEffect(GetCurrentEffect(), (GetCurrentPreset() + 1) % count);
}

void CVisualizer::PreviousEffect() {
  int count = GetEffectCount();
  if (count <= 0) return;
  int effect = GetCurrentEffect() - 1;
  // Going back from 0 gives -1, which % would leave negative, so the wrap is written out: with 3
  // effects it lands on 2.
  SetEffect(effect < 0 ? count - 1 : effect, 0);
}

void CVisualizer::PreviousPreset() {
  int count = GetPresetCount();
  if (count <= 0) return;
  int preset = GetCurrentPreset() - 1;
  SetEffect(GetCurrentEffect(), preset < 0 ? count - 1 : preset);
}

}  // namespace lumetra

namespace lumetra::factory {

IEqualizer* CreateEqualizer(IPlayer* player) {
  auto* own = dynamic_cast<CPlayer*>(player);
  return own ? new CEqualizer(own->GetControl()) : nullptr;
}
// The cast gives null for a null pointer or another implementation, and then nothing is deleted.
void DestroyEqualizer(IEqualizer* equalizer) {
  std::unique_ptr<CEqualizer> owned(dynamic_cast<CEqualizer*>(equalizer));
}

IVisualizer* CreateVisualizer(IPlayer* player) {
  auto* own = dynamic_cast<CPlayer*>(player);
  return own ? new CVisualizer(player, own->GetControl()) : nullptr;
}
void DestroyVisualizer(IVisualizer* visualizer) {
  std::unique_ptr<CVisualizer> owned(dynamic_cast<CVisualizer*>(visualizer));
}

// The player is not used, so even a null player yields an object.
IAudioEffects* CreateAudioEffects(IPlayer*) { return new CAudioEffects(); }
void DestroyAudioEffects(IAudioEffects* effects) {
  std::unique_ptr<CAudioEffects> owned(dynamic_cast<CAudioEffects*>(effects));
}

IVideoEffects* CreateVideoEffects(IPlayer*) { return new CVideoEffects(); }
void DestroyVideoEffects(IVideoEffects* effects) {
  std::unique_ptr<CVideoEffects> owned(dynamic_cast<CVideoEffects*>(effects));
}

}  // namespace lumetra::factory
