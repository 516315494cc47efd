#include "gui/controller/SeekListener.h"

#include "gui/controller/Gui.h"
#include "shared/IJukebox.h"
#include "shared/IPlayer.h"

namespace lumetra {

CSeekListener::CSeekListener(GuiLib::ISliderControl* slider, CGui* gui, IJukebox* jukebox)
    : m_slider(slider), m_gui(gui), m_jukebox(jukebox) {
  if (m_slider) m_slider->SetListener(this);
}

CSeekListener::~CSeekListener() {
  if (m_slider) m_slider->SetListener(nullptr);
}

void CSeekListener::OnSlideStart(double) { m_gui->SetSliderFollowsPlayback(false); }

// A drag step seeks but keeps the knob the user's until the release: the progress timer would
// otherwise pull it back to the play position between two steps.
void CSeekListener::OnSlide(double value) { Seek(value); }

void CSeekListener::OnValueSet(double value) {
  m_gui->SetSliderFollowsPlayback(true);
  Seek(value);
}

void CSeekListener::Seek(double value) {
  IPlayer* player = m_jukebox ? m_jukebox->GetPlayer() : nullptr;
  if (!player) return;
  double position = 0, duration = 0;
  player->GetPosition(&position, &duration);
  player->Seek(duration * value / 100.0);
}

}  // namespace lumetra
