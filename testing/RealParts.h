// The main program's application object, jukebox and radio client, and lumetra.shared's
// media-type helper, behind their interfaces, for the tests of lower deliverables that drive
// them as real parts (their programs link the objects).
#pragma once

#include "jukebox/Didivuv.h"
#include "jukebox/app/App.h"
#include "jukebox/radio/Radio.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/IMediaHelper.h"
#include "shared/IRadio.h"
#include "shared/MediaHelper.h"

#include <memory>

namespace lumetra::testing {

inline std::unique_ptr<IApp> MakeApp() { return std::make_unique<CApp>(); }

inline std::unique_ptr<IJukebox> MakeJukebox(IApp* app) { return std::make_unique<CJukebox>(app, L"", L""); }

inline std::unique_ptr<IRadio> MakeRadio(IApp* app) { return std::make_unique<CRadio>(app); }

inline std::unique_ptr<IMediaHelper> MakeMediaHelper(IJukebox* jukebox) {
  return std::make_unique<CMediaHelper>(jukebox);
}

}  // namespace lumetra::testing
