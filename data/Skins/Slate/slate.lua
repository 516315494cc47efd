-- Slate's script: the dialogs the application opens, the scrollbars, the task panel, the track
-- texts, album art and play errors, the radio track's buttons and its rating, the visualisation's
-- button, the portable player's save and discard buttons, the main window's layout at its size,
-- drag and drop between the lists and the settings and feedback windows.

local APP = "Slate"

local function Set(appID, name, props)
  props["send.to"] = name
  GuiObjSetProps(appID, props)
end

local function Get(appID, name, prop)
  local values = GuiObjGetRunTimePropValue(appID, name, {prop})
  return values and values[prop]
end

local function Command(appID, command, attributes)
  local props = {["execute.command"] = command}
  for k, v in pairs(attributes or {}) do props[k] = v end
  Set(appID, APP, props)
end

local function Clock(secs)
  local s = math.floor(tonumber(secs) or 0)
  if s < 0 then s = 0 end
  return string.format("%d:%02d", math.floor(s / 60), s % 60)
end

-- Dialogs. Each runs modally until one of its buttons (or "EndDialog") closes it; the result
-- is the "return.value" the application reads back.

local capacityText = {
  DeviceStationManagerSettings = "Choose up to %s stations to carry on your player.",
  DeviceStationManagerFullDiag = "Your player holds no more than %s stations.",
  DeviceLibraryManagerFullDiag = "Your player has no room for more music (%s).",
}

local usbRecovering = false  -- "Recover" was pressed: the buttons wait for the recovery's end

-- A dialog opens over the middle of the main window, wherever that stands.
local function ShowDialog(appID, id, props)
  Set(appID, id, {["fire.event"] = "center.on.parent"})
  Set(appID, id, props)
end

local function CloseDialog(appID, id, answer)
  Set(appID, id, {modal = "F", hidden = "T", ["return.value"] = answer or "F"})
end

function SlateDialog(appID, props)
  local id = props.id
  if not id or id == "" then return end
  local text = capacityText[id]
  if text and props.device_capacity then
    Set(appID, id .. ".Message", {text = string.format(text, props.device_capacity)})
  end
  if id == "UsbRecovery" then
    usbRecovering = false
    Set(appID, "UsbRecovery.Ok", {disabled = "F"})
    Set(appID, "UsbRecovery.Cancel", {disabled = "F"})
  end
  ShowDialog(appID, id, {hidden = "F", modal = "T", ["do.return.value"] = "T"})
end

function SlateEndDialog(appID, props)
  if props.id and props.id ~= "" then CloseDialog(appID, props.id, "F") end
end

local internal = {dialog = true, answer = true, command = true, ["send.to"] = true, ["on.event"] = true,
                  ["lua.function"] = true, ["forward.event.attributes"] = true}

function SlateAnswer(appID, props)
  if props.command and props.command ~= "" then
    local attributes = {}
    for k, v in pairs(props) do
      if not internal[k] then attributes[k] = v end
    end
    Command(appID, props.command, attributes)
  end
  CloseDialog(appID, props.dialog, props.answer)
end

function SlateUsbRecoveryAnswer(appID, props)
  Command(appID, "UsbRecoveryStart", {recover = props.recover})
  if props.recover == "T" then
    usbRecovering = true
    -- The application reports progress in the dialog and closes it when done.
    Set(appID, "UsbRecovery.Ok", {disabled = "T"})
    Set(appID, "UsbRecovery.Cancel", {disabled = "T"})
  else
    CloseDialog(appID, "UsbRecovery", "F")
  end
end

-- Escape answers "Not now" while the question is open; a recovery under way is not called off.
function SlateUsbRecoveryEscape(appID, props)
  if not usbRecovering then SlateUsbRecoveryAnswer(appID, {recover = "F"}) end
end

-- Scrollbars show only while their list needs scrolling, the task list's only while the task
-- panel is shown.

local scrollable = {}
local taskPanelShown = false

local function ShowScrollbar(appID, bar)
  local shown = scrollable[bar] and (bar ~= "TaskList.Scrollbar" or taskPanelShown)
  Set(appID, bar, {hidden = shown and "F" or "T"})
end

function SlateScrollable(appID, props)
  if not props.bar then return end
  scrollable[props.bar] = props.scrollable == "T"
  ShowScrollbar(appID, props.bar)
end

-- The task panel: the running tasks in place of its idle text.

function SlateShowTaskManager(appID, props)
  local hidden = props.hidden or "F"
  for _, name in ipairs({"TaskList", "TaskList.Scrollbar.Track", "TaskStatus", "TaskProgress"}) do
    Set(appID, name, {hidden = hidden})
  end
  Set(appID, "TaskPanel.Idle", {hidden = hidden == "T" and "F" or "T"})
  taskPanelShown = hidden ~= "T"
  ShowScrollbar(appID, "TaskList.Scrollbar")
end

-- The track texts, its album art and its rating.

local kNoArt = "./lumetra_logo_75x75.jpg"  -- the skin's own picture, while a track has none
local playing = {index = nil, loved = false}

local function ShowArt(appID, art)
  Set(appID, "AlbumArt", {file_image = (art and art ~= "") and art or kNoArt})
end

-- "Love it" stays down while the playing track is loved.
local function ShowLoved(appID, loved)
  playing.loved = loved
  Set(appID, "LoveButton", {selected = loved and "T" or "F", text = loved and "Loved" or "Love it"})
end

function SlateArt(appID, props)
  ShowArt(appID, props.art)
end

function SlateLove(appID, props)
  -- a second click takes the love back
  ShowLoved(appID, not playing.loved)
  Command(appID, "PlayerRate", {type = "track", rating = playing.loved and "1" or "0"})
end

function SlateRated(appID, props)
  if playing.index ~= nil and tostring(props.index) ~= playing.index then return end
  ShowLoved(appID, (tonumber(props.rating) or 0) > 0)
end

-- A play error in place of the title and the station, till the next track begins.
local function ShowMessage(appID, message)
  local shown = message ~= nil and message ~= ""
  Set(appID, "PlayerMessage", {text = message or "", hidden = shown and "F" or "T", ["fire.event"] = "goto_top"})
  Set(appID, "TrackTitle", {hidden = shown and "T" or "F"})
  Set(appID, "StationName", {hidden = shown and "T" or "F"})
end

function SlateError(appID, props)
  ShowMessage(appID, props.message)
end

function SlatePlayBegin(appID, props)
  ShowMessage(appID, nil)
  local title = props.title or ""
  if props.artist and props.artist ~= "" then title = title .. " - " .. props.artist end
  Set(appID, "TrackTitle", {text = title})
  Set(appID, "MiniTrackTitle", {text = title})
  Set(appID, "CurrentTrackTime", {text = Clock(0)})
  Set(appID, "TotalTrackTime", {text = Clock(props.length_secs)})
  -- a radio track can be rated, and saved by a subscriber
  local radio = props.type == "radio"
  Set(appID, "LoveButton", {hidden = radio and "F" or "T"})
  Set(appID, "SaveButton", {hidden = (radio and props.subscriber == "T") and "F" or "T"})
  playing.index = props.index and tostring(props.index) or nil
  ShowLoved(appID, (tonumber(props.track_rating) or 0) > 0)
  ShowArt(appID, props.art)
end

function SlateProgress(appID, props)
  Set(appID, "CurrentTrackTime", {text = Clock(props.secs)})
  Set(appID, "TotalTrackTime", {text = Clock(props.length_secs)})
end

function SlatePlayEnd(appID, props)
  Set(appID, "CurrentTrackTime", {text = Clock(0)})
end

function SlateStop(appID, props)
  SlatePlayEnd(appID, props)
  Set(appID, "PlayButton", {disabled = "F"})
  Set(appID, "PauseButton", {disabled = "T"})
  Set(appID, "LoveButton", {hidden = "T"})
  Set(appID, "SaveButton", {hidden = "T"})
  playing.index = nil
  ShowLoved(appID, false)
  ShowArt(appID, nil)
end

-- The player has a visualisation: its button, and its panel in place of the album art.

function SlateVisuals(appID, props)
  Set(appID, "VisualizationButton", {hidden = "F"})
  Set(appID, "VisPanel.Caption", {hidden = "F"})
  Set(appID, "AlbumArt", {hidden = "T"})
end

-- The player's changes can be saved or discarded while it is connected.

function SlateDeviceChange(appID, props)
  local hidden = props.deviceconnected == "1" and "F" or "T"
  Set(appID, "DeviceLibrarySaveButton", {hidden = hidden})
  Set(appID, "DeviceLibraryCancelButton", {hidden = hidden})
end

-- The main window at any size from its smallest (800 x 600, the size the skin's positions are
-- given for) up to the screen: the controls at the right of the player stay at the window's
-- right edge, the three columns of lists share the extra width and their two rows the extra
-- height, and the panels below stay under their columns.

local function Place(appID, name, x, y, width, height)
  local props = {position = string.format("(%d,%d)", x, y)}
  if width then props.width = tostring(width) end
  if height then props.height = tostring(height) end
  Set(appID, name, props)
end

-- A list and its scrollbar (over its track) at its right.
local function PlaceList(appID, name, x, y, width, height)
  Place(appID, name, x, y, width, height)
  Place(appID, name .. ".Scrollbar.Track", x + width, y, nil, height)
  Place(appID, name .. ".Scrollbar", x + width, y, nil, height)
end

function SlateLayout(appID, props)
  local dx = math.max(0, (tonumber(props.width) or 800) - 800)
  local dy = math.max(0, (tonumber(props.height) or 600) - 600)
  -- the player: its texts and the progress widen, what stands right of them moves with the edge
  Place(appID, "TrackTitle", 128, 6, 330 + dx)
  Place(appID, "StationName", 128, 26, 330 + dx)
  Place(appID, "PlayerMessage", 128, 6, 330 + dx)
  Set(appID, "TrackProgress", {minX = tostring(250 + dx)})
  Place(appID, "TotalTrackTime", 426 + dx, 44)
  Place(appID, "VolumeSlider", 470 + dx, 14)
  Place(appID, "SearchEditBox.Frame", 547 + dx, 9)
  Place(appID, "SearchEditBox.Inside", 548 + dx, 10)
  Place(appID, "SearchEditBox", 553 + dx, 12)
  Place(appID, "CloseButton", 768 + dx, 8)
  Place(appID, "VisualizationButton", 548 + dx, 36)
  Place(appID, "SettingsButton", 632 + dx, 36)
  Place(appID, "FeedbackButton", 716 + dx, 36)
  Place(appID, "DeviceLibrarySaveButton", 598 + dx, 64)
  Place(appID, "DeviceLibraryCancelButton", 716 + dx, 64)
  -- the columns: a list 250, 250 and 238 wide with its scrollbar, 8 apart
  local e1, e2 = math.floor(dx / 3), math.floor(dx / 3)
  local e3 = dx - e1 - e2
  local x1, w1 = 8, 250 + e1
  local x2, w2 = x1 + w1 + 18, 250 + e2
  local x3, w3 = x2 + w2 + 18, 238 + e3
  Place(appID, "AddFolderButton", x2, 64)
  Place(appID, "AddFilesButton", x2 + 96, 64)
  -- the rows: 190 high each, 10 apart; the player's two lists in the right column share the
  -- lower row
  local h1 = 190 + math.floor(dy / 2)
  local y2, h2 = 96 + h1 + 10, 190 + dy - math.floor(dy / 2)
  local hd = math.floor((h2 - 6) / 2)
  PlaceList(appID, "NowPlayingList", x1, 96, w1, h1)
  PlaceList(appID, "LibraryGrid", x2, 96, w2, h1)
  PlaceList(appID, "PlaylistsGrid", x3, 96, w3, h1)
  PlaceList(appID, "StationGrid", x1, y2, w1, h2)
  PlaceList(appID, "DeviceStationGrid", x2, y2, w2, h2)
  PlaceList(appID, "DeviceLibraryGrid", x3, y2, w3, hd)
  PlaceList(appID, "DevicePlaylistsGrid", x3, y2 + hd + 6, w3, h2 - hd - 6)
  -- the panels: the visualisation's under the end of the middle column, the service page's
  -- from the left up to it, the tasks' under the right column
  local yb = 496 + dy
  local xv = x2 + w2 + 10 - 140
  Place(appID, "RadioPanel", 8, yb, xv - 16)
  Place(appID, "RadioPanel.Caption", 16, yb + 8, xv - 32)
  Place(appID, "RadioWindow", 9, yb + 1, xv - 18)
  Place(appID, "VisPanel", xv, yb)
  Place(appID, "VisPanel.Caption", xv + 8, yb + 8)
  Place(appID, "AlbumArt", xv + 34, yb + 12)
  Place(appID, "VisVideoWindow", xv + 1, yb + 1)
  Place(appID, "TaskPanel", x3, yb, w3 + 10)
  Place(appID, "TaskPanel.Idle", x3 + 8, yb + 8, w3 - 6)
  Place(appID, "TaskStatus", x3 + 8, yb + 5, w3 - 6)
  Place(appID, "TaskProgress", x3 + 8, yb + 22)
  Set(appID, "TaskProgress", {minX = tostring(w3 - 6)})
  PlaceList(appID, "TaskList", x3 + 1, yb + 40, w3 - 2, 55)
end

-- Drag and drop between the lists: the pair of lists says what a drop does ("GuiTransfer"),
-- a pair not listed here does nothing. Tracks dropped on the now-playing list go in before the
-- row they were dropped on, are selected, and start when nothing plays. The now-playing list
-- moves its own rows itself, so its own drop asks for nothing more.

local playDropped = {select = "selectdropped", command = "playfirstdroppedifnotplaying"}

local drops = {
  NowPlayingList = {LibraryGrid = playDropped, PlaylistsGrid = playDropped},
  -- the current radio track is saved, local tracks join the library; and copies from the player
  LibraryGrid = {NowPlayingList = {}, DeviceLibraryGrid = {}},
  -- the tracks saved as a playlist; and copies from the player
  PlaylistsGrid = {LibraryGrid = {}, NowPlayingList = {}, DevicePlaylistsGrid = {}},
  DeviceLibraryGrid = {LibraryGrid = {}},
  DevicePlaylistsGrid = {PlaylistsGrid = {}},
  -- the player's stations in a new order
  DeviceStationGrid = {DeviceStationGrid = {}},
}

function SlateGridDrop(appID, props)
  local into = drops[props.grid or ""]
  local pair = into and into[props.source or ""]
  if not pair then return end
  Command(appID, "GuiTransfer", {source = props.source, dest = props.grid, dropline = props.row or "-1",
                                 select = pair.select or "", clear = "F", command = pair.command or ""})
end

-- Settings: each toggle mirrors a persistent variable; "Settings" carries the answer.

local settingVars = {"DefaultPlayerForM3U", "DefaultPlayerForMP3", "DefaultPlayerForWMA", "UploadUsageInfo",
                     "DeleteRemovedFiles", "PlayOnDoubleClick", "ShowIconTray", "AlwaysOnTop"}

function SlateShowSettings(appID, props)
  for _, name in ipairs(settingVars) do
    Set(appID, "Settings." .. name, {selected = Get(appID, name .. ".BoolVar", "!value") or "F"})
  end
  Set(appID, "Settings.ResetDontShowMe", {selected = "F"})
  ShowDialog(appID, "SettingsWindow", {hidden = "F"})
end

function SlateSettingsAnswer(appID, props)
  if props.answer == "T" then
    local attributes = {ReclaimMediaFiles = Get(appID, "ReclaimMediaFiles.StringVar", "!value") or "ask"}
    for _, name in ipairs(settingVars) do
      local value = Get(appID, "Settings." .. name, "!selected") or "F"
      Set(appID, name .. ".BoolVar", {value = value})
      if name ~= "AlwaysOnTop" then attributes[name] = value end
    end
    attributes.ResetDontShowMe = Get(appID, "Settings.ResetDontShowMe", "!selected") or "F"
    Command(appID, "Settings", attributes)
  end
  Set(appID, "SettingsWindow", {hidden = "T"})
end

-- Feedback.

function SlateShowFeedback(appID, props)
  ShowDialog(appID, "FeedbackWindow", {hidden = "F"})
end

function SlateFeedbackAnswer(appID, props)
  if props.answer == "T" then
    Command(appID, "BrowserSendFeedback", {text = Get(appID, "FeedbackEditBox", "!value") or "",
                                           uploadlogs = Get(appID, "Feedback.UploadLogs", "!selected") or "F"})
    Set(appID, "FeedbackEditBox", {text = ""})
  end
  Set(appID, "FeedbackWindow", {hidden = "T"})
end
