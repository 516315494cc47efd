# The include check on small trees of its own: each case writes a tree under WORK, runs the check
# on it as the configure step would, and wants it to pass or to fail naming the include.
# Run: cmake -DWORK=dir -DCHECK=cmake/LumetraTargets.cmake -P include_check_test.cmake
set(failures 0)

# check_case(NAME EXPECT FILE... ): EXPECT is "pass" or the text the failure must show; each
# FILE is "path|line", one include line per file.
function(check_case name expect)
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  foreach(entry ${ARGN})
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} path)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${entry}" ${from} -1 line)
    file(WRITE ${root}/${path} "// fixture\n${line}\nint x;\n")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DLUMETRA_INCLUDE_CHECK_ROOT=${root} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  string(REGEX REPLACE "[ \n]+" " " flat "${text}")
  if(expect STREQUAL "pass")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${name}: the check failed on a good tree:\n${text}")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "${name}: the check passed a tree with ${expect}")
  else()
    string(FIND "${flat}" "${expect}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: the failure does not name \"${expect}\":\n${text}")
    endif()
  endif()
endfunction()

# Every allowed kind of include at once.
check_case(good pass
  "platform/file/a.cpp|#include <unistd.h>"
  "platform/window/b.cpp|#include <X11/Xlib.h>"
  "shared/a.h|#include \"platform/include/win/base.h\""
  "shared/b.cpp|#include <vector>"
  "library/a.cpp|#include \"shared/a.h\""
  "library/tests/a_test.cpp|#include \"testing/Sandbox.h\""
  "library/tests/b_test.cpp|#include <sys/wait.h>"
  "player/a.cpp|#include \"library/a.h\""
  "gui/jobs/a.cpp|#include \"portable/DeviceMgr.h\""
  "gui/b.cpp|#include \"browser/IBrowser.h\""
  "gui/guilib/fuzz/f.cpp|#include <unistd.h>"
  "jukebox/a.cpp|#include \"gui/controller/Gui.h\""
  "jukebox/b.cpp|#include \"player/Player.h\""
  "tray/Tray.h|#include \"jukebox/app/App.h\""
  "scrobbler/a.h|#include \"jukebox/app/App.h\""
  "jukebox.launch/a.cpp|#include \"jukebox.launch/b.h\""
  "testing/a.cpp|#include \"jukebox/radio/Radio.h\""
  "testing/b.cpp|#include <poll.h>"
  "bench/a.cpp|#include \"gui/controller/Gui.h\""
  "bench/b.cpp|#include <signal.h>")

check_case(shared_into_library "shared/IDeviceMgr.h: \"library/NativeEvent.h\" (shared/ may not include library/)"
  "shared/IDeviceMgr.h|#include \"library/NativeEvent.h\"")
check_case(between_siblings "portable/a.h: \"library/b.h\" (portable/ may not include library/)"
  "portable/a.h|#include \"library/b.h\"")
check_case(player_into_gui "player/a.cpp: \"gui/b.h\" (player/ may not include gui/)"
  "player/a.cpp|#include \"gui/b.h\"")
check_case(test_above_its_part "library/tests/a_test.cpp: \"jukebox/radio/Radio.h\" (library/ may not include jukebox/)"
  "library/tests/a_test.cpp|#include \"jukebox/radio/Radio.h\"")
check_case(part_into_testing "library/a.cpp: \"testing/Sandbox.h\" (library/ may not include testing/)"
  "library/a.cpp|#include \"testing/Sandbox.h\"")
check_case(companion_beyond_app "tray/a.cpp: \"jukebox/radio/Radio.h\" (tray/ may not include jukebox/)"
  "tray/a.cpp|#include \"jukebox/radio/Radio.h\"")
check_case(dotted_folder "jukebox.launch/a.cpp: \"jukebox/App.h\" (jukebox.launch/ may not include jukebox/)"
  "jukebox.launch/a.cpp|#include \"jukebox/App.h\"")
check_case(tool_links_nothing "tools/win32/drvplacer/a.cpp: \"shared/a.h\" (tools/win32/drvplacer/ may not include shared/)"
  "tools/win32/drvplacer/a.cpp|#include \"shared/a.h\"")
check_case(x11_in_gui "gui/guilib/window/W.cpp: <X11/Xlib.h> (a system header outside platform/)"
  "gui/guilib/window/W.cpp|#include <X11/Xlib.h>")
check_case(posix_in_jukebox "jukebox/a.cpp: <pthread.h>"
  "jukebox/a.cpp|#include <pthread.h>")
check_case(spaced_directive "shared/a.cpp: <sys/stat.h>"
  "shared/a.cpp|  #  include   <sys/stat.h>")
check_case(several_named "gui/a.cpp: <dlfcn.h>"
  "gui/a.cpp|#include <dlfcn.h>"
  "portable/b.cpp|#include \"gui/a.h\""
  "library/c.cpp|#include \"library/d.h\"")
check_case(several_named_too "portable/b.cpp: \"gui/a.h\""
  "gui/a.cpp|#include <dlfcn.h>"
  "portable/b.cpp|#include \"gui/a.h\"")

# gui/'s folders in their order: down the order, within a folder, and the engine's tests over
# the whole engine.
check_case(gui_order_good pass
  "gui/guilib/draw/a.cpp|#include \"gui/guilib/base/GuiTypes.h\""
  "gui/guilib/app/a.cpp|#include \"gui/guilib/app/b.h\""
  "gui/guilib/w32/a.cpp|#include \"gui/guilib/window/Window.h\""
  "gui/guilib/widgets/tests/a_test.cpp|#include \"gui/guilib/app/W32AppGui.h\""
  "gui/feeders/a.cpp|#include \"gui/jobs/FeederJobs.h\""
  "gui/controller/a.cpp|#include \"gui/feeders/Feeders.h\"")
check_case(gui_back_edge "gui/guilib/draw/a.cpp: \"gui/guilib/window/Window.h\" (gui/guilib/draw/ may not include gui/guilib/window/)"
  "gui/guilib/draw/a.cpp|#include \"gui/guilib/window/Window.h\"")
check_case(gui_beside_in_order "gui/guilib/app/a.cpp: \"gui/guilib/widgets/W.h\" (gui/guilib/app/ may not include gui/guilib/widgets/)"
  "gui/guilib/app/a.cpp|#include \"gui/guilib/widgets/W.h\"")
check_case(gui_jobs_into_feeders "gui/jobs/tests/a_test.cpp: \"gui/feeders/b.h\" (gui/jobs/ may not include gui/feeders/)"
  "gui/jobs/tests/a_test.cpp|#include \"gui/feeders/b.h\"")
check_case(gui_folder_out_of_order "gui/extra/a.cpp: \"gui/guilib/base/GuiTypes.h\" (its folder is not in gui/'s order)"
  "gui/extra/a.cpp|#include \"gui/guilib/base/GuiTypes.h\"")

# A path that climbs with ".." is refused, wherever it would land; a header of the same folder
# named alone is not.
check_case(climbing_into_gui_folder "gui/guilib/draw/a.cpp: \"../window/Window.h\" (a path that climbs with ..)"
  "gui/guilib/draw/a.cpp|#include \"../window/Window.h\"")
check_case(climbing_across_tops "shared/a.cpp: \"../library/a.h\" (a path that climbs with ..)"
  "shared/a.cpp|#include \"../library/a.h\"")
check_case(climbing_inside_a_name "platform/file/a.cpp: \"platform/file/../window/b.h\" (a path that climbs with ..)"
  "platform/file/a.cpp|#include \"platform/file/../window/b.h\"")
check_case(same_folder_alone pass
  "platform/media/a.cpp|#include \"media_engine.h\""
  "tray/a.cpp|#include \"TrayIcon.inc\"")
