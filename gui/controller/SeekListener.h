// Listens to the skin's seek slider "TrackProgress": the player seeks where the user puts the
// knob, and the progress display leaves the knob alone while the user holds it.
#pragma once

#include "gui/guilib/widgets/SliderGuiObj.h"

namespace lumetra {

class CGui;
class IJukebox;

class CSeekListener : public GuiLib::ISliderControlListener {
public:
  // Registers itself as the slider's listener; none of the three is owned.
  CSeekListener(GuiLib::ISliderControl* slider, CGui* gui, IJukebox* jukebox);
  ~CSeekListener() override;
  CSeekListener(const CSeekListener&) = delete;
  CSeekListener& operator=(const CSeekListener&) = delete;

  // Values are percent of the track.
  void OnSlideStart(double value) override;
  void OnSlide(double value) override;
  void OnValueSet(double value) override;

private:
  void Seek(double value);

  GuiLib::ISliderControl* m_slider;
  CGui* m_gui;
  IJukebox* m_jukebox;
};

}  // namespace lumetra
