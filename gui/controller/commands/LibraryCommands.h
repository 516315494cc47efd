// The library grid's commands that run on its feeder from the "query" queue.
#pragma once

#include "gui/feeders/FeederCommands.h"

namespace lumetra::cmd {

// Opens the folder of the selected track in the desktop's file manager.
class CCommandShowLocation : public CCommandRowAction {
public:
  explicit CCommandShowLocation(CDatabaseControlFeeder* feeder) : CCommandRowAction(feeder, kShowLocation) {}
};

// Stops, clears the now-playing list, adds the whole library shuffled and plays.
class CCommandShufflePlayAll : public CCommandRowAction {
public:
  explicit CCommandShufflePlayAll(CDatabaseControlFeeder* feeder) : CCommandRowAction(feeder, kShufflePlayAll) {}
};

}  // namespace lumetra::cmd
