// The effect objects of the player library: the equalizer and the visualizer over the hosted
// control, and two empty placeholders.
// Threads: only the GUI thread of the player they were made for calls them; they take no lock.
#pragma once

#include <string>

namespace lumetra {

class IPlayer;

class IEqualizer {
public:
  virtual int GetBandCount() = 0;
  virtual bool GetBypass() = 0;
  virtual void SetBypass(bool bypass) = 0;
  virtual double GetBalance() = 0;
  virtual void SetBalance(const double& balance) = 0;
  virtual void SetBandGain(int band, const double& gain) = 0;
  virtual double GetBandGain(int band) = 0;
  virtual void GetBandInfo(int band, double* min, double* max, double* gain) = 0;
  virtual ~IEqualizer() {}
};

class IVisualizer {
public:
  virtual int GetEffectCount() = 0;
  virtual int GetPresetCount() = 0;
  virtual void SetEffectByName(const std::wstring& title, int preset) = 0;
  virtual void SetEffect(int effect, int preset) = 0;
  virtual int GetCurrentEffect() = 0;
  virtual int GetCurrentPreset() = 0;
  virtual std::wstring GetEffectName(int effect) = 0;
  virtual std::wstring GetPresetName(int effect, int preset) = 0;
  virtual void NextEffect() = 0;
  virtual void NextPreset() = 0;
  virtual void PreviousEffect() = 0;
  virtual void PreviousPreset() = 0;
  virtual ~IVisualizer() {}
};

class IAudioEffects {
public:
  virtual ~IAudioEffects() {}
};

class IVideoEffects {
public:
  virtual ~IVideoEffects() {}
};

}  // namespace lumetra

namespace lumetra::factory {

// Each takes the player that CreatePlayer made; a player of another class gives null.
IEqualizer* CreateEqualizer(IPlayer* player);
void DestroyEqualizer(IEqualizer* equalizer);
IVisualizer* CreateVisualizer(IPlayer* player);
void DestroyVisualizer(IVisualizer* visualizer);
IAudioEffects* CreateAudioEffects(IPlayer* player);
void DestroyAudioEffects(IAudioEffects* effects);
IVideoEffects* CreateVideoEffects(IPlayer* player);
void DestroyVideoEffects(IVideoEffects* effects);

}  // namespace lumetra::factory
