// The user interface as the background jobs see it: all a job asks of the GUI object that runs
// it. The GUI controller implements it; the jobs' tests record what reaches it.
#pragma once

#include <string>

namespace lumetra {

class IJobHost {
public:
  // Queues the skin event of that name, with an empty property bag, on the GUI thread's "gui"
  // queue and returns at once; any thread may call it.
  virtual void PostSkinEvent(const std::wstring& name) = 0;
  virtual ~IJobHost() {}
};

}  // namespace lumetra
