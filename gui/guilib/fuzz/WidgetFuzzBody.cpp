/*
 * Turns a string of bytes into one skin holding a single widget of a chosen kind, then into a run
 * of operations on the window that shows it. One Reader walks the input from start to end:
 * BuildBody takes the kind, its attributes and child sizes from the front, and Drive decodes what
 * is left as clicks, keys, actions, resizes, feeders and clock steps. FuzzOne joins the two
 * through a skin file on disk and builds a new GUI for each input. The folder it is given must
 * first have been filled by PrepareSkinFolder. Choices are made by table index, so reordering a
 * table changes what existing inputs mean, the ones from Seeds included.
 */
#include "gui/guilib/fuzz/WidgetFuzzBody.h"

#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/base/PropBag.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/tests/TestSkin.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/widgets/tests/RecordingFeeder.h"
#include "gui/guilib/window/Window.h"

#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace GuiLib::fuzz {
namespace {

// A grid view of two levels, the second with a fixed-width column.
#define GRID_VIEW                                                                                          \
  "<DBGRID_VIEW name='v'><DB_SCHEMA><DB_LEVEL name='ARTIST'><DB_METADATA name='ARTIST_NAME'/></DB_LEVEL>"  \
  "<DB_LEVEL name='MEDIA'><DB_METADATA name='TITLE'/><DB_METADATA name='DURATION'/></DB_LEVEL>"            \
  "</DB_SCHEMA><GRID_LAYOUT><COLUMN name='c1' header_label='Name' sortable='T'>"                           \
  "<DB_METADATA table='ARTIST' name='ARTIST_NAME'/><DB_METADATA table='MEDIA' name='TITLE'/></COLUMN>"     \
  "<COLUMN name='c2' header_label='Time' width='50'><DB_METADATA table='MEDIA' name='DURATION'/></COLUMN>" \
  "</GRID_LAYOUT></DBGRID_VIEW>"
#define BOX_CHILDREN                                                                                            \
  "<RECT name='A' width='10' height='10'/><IMAGE name='I' file_image='small.png' stretchX='1'/><RECT name='B' " \
  "stretchX='1' stretchY='1'/>"
// The leading space matters: this is joined to the literal before it, and ParseAttributes starts a
// name after the last space before its '='.
#define FONT " font_name='DejaVu Sans' font_height='8'"

// The first input byte, modulo the table's size, picks the row: 4 is TEXT, 13 is DBGRID.
// Attributes are written name='value' with single quotes, the form ParseAttributes reads; the body
// goes into the skin as markup, unescaped.
const std::vector<WidgetKind> kKinds = {
    {"GROUP", "width='100' height='100'", BOX_CHILDREN},
    {"HBOX", "width='100' height='20'", BOX_CHILDREN},
    {"VBOX", "width='20' height='100'", BOX_CHILDREN},
    {"IMAGE", "file_image='small.png'", ""},
    {"TEXT", "text='Hi'" FONT, ""},
    {"BUTTON", "file_normal='small.png' file_down='wide.png' file_hover='half.png'", ""},
    {"SLIDER", "type='H' file_track_normal='track.png' file_knob_normal='knob.png'", ""},
    {"RECT", "width='10' height='10'", ""},
    {"LAYER", "width='50' height='50'", BOX_CHILDREN},
    {"SCROLLBAR", "type='V' file_track_normal='knob.png' file_knob_normal='knob.png' width='10' height='80'", ""},
    {"RESIZED_IMAGE", "file_image='holed.png' width='40' height='20'", ""},
    {"ICON", "file_image='small.png'", ""},
    {"COLUMN", "width='30' height='30'", BOX_CHILDREN},
    {"DBGRID", "width='200' height='60' row_height='10'" FONT " header_font_name='DejaVu Sans' header_font_height='8'",
     GRID_VIEW},
    {"STRING_VAR", "value='a'", ""},
    {"BOOL_VAR", "value='T'", ""},
    {"NOOP", "", ""},
    {"CURSOR", "file_image='small.png'", ""},
    {"SPLITTER", "file_image='knob.png'", ""},
    {"TIMER", "Period='0.05' StartValue='0' FinalValue='10' NumSteps='4'", ""},
    {"PICTURE", "file_default_picture='square.png' width='40' height='40'", ""},
    {"COUNTER", "StartValue='0' StopValue='3' NumSteps='3' Period='0.05'", ""},
    {"LUA_SCRIPT", "file_script='fuzz.lua'", ""},
    {"TIMED_VALUE_RAMP", "LeftValue='0' RightValue='100' Value='0' NumSteps='4' Period='0.05'", ""},
    {"ALBUM_ART", "file_image='wide.png' width='50' height='50'", ""},
    {"MULTI_LINE_TEXT", "width='200' height='30' text='a\\nbb ccc\\ndddd eeeee'" FONT, ""},
    {"FONT_LOADER", "font_name='SkinFace' file_regular='missing.ttf'", ""},
    {"HWND", "width='50' height='50'", ""},
    {"W32_EDITBOX", "width='60' height='20' text='edit'", ""},
    {"W32_POPUPMENU", "",
     "<MENU_ITEM name='One' value='1' fire.event='DoOne' itemid='one'/><MENU_ITEM name='Two' itemid='two' checked='T'/>"
     "<MENU_DIVIDER/><SUB_MENU name='More'><MENU_ITEM name='Three' itemid='three' disabled='T'/></SUB_MENU>"},
    {"W32_FILE_EXT_ASSOC", "", ""},
    {"TEXT_BUTTON",
     "file_normal='holed.png' file_hover='half.png' file_icon_normal='small.png' text='Go on' label_align='1'"
     " inside_rect='(2,2,8,8)' ellipsis='T'" FONT,
     ""},
};

// Attribute names the kinds read, the common ones first.
const char* const kAttributes[] = {
    "position",
    "width",
    "height",
    "stretchX",
    "stretchY",
    "collapsed",
    "hidden",
    "interactive",
    "align",
    "margins",
    "inside_margins",
    "minwidth",
    "minheight",
    "maxX",
    "maxY",
    "minX",
    "minY",
    "droptarget",
    "text",
    "value",
    "type",
    "row_height",
    "show_headers",
    "num_displayable_rows",
    "top_displayed_row",
    "selected_row",
    "first_selected_row",
    "special_row",
    "tree_offset",
    "header_font_height",
    "font_height",
    "font_name",
    "line_height",
    "spacing",
    "valign",
    "ellipsis",
    "show_end_when_too_long",
    "do_not_clip_last_line",
    "inc_steps",
    "sliderpos",
    "decimal_sliderpos",
    "reverse_slider",
    "track_min",
    "track_max",
    "track_center",
    "knob_center",
    "draw_knob",
    "resize_rect",
    "track_resize_rect",
    "knob_resize_rect",
    "resize_rect_track",
    "file_image",
    "file_normal",
    "file_track_normal",
    "file_knob_normal",
    "file_default_picture",
    "file_picture",
    "reflection",
    "reflection_height",
    "reflection_y_gap",
    "reflection_alpha_top",
    "reflection_alpha_bottom",
    "scale_to_fit",
    "preserve_aspect_ratio",
    "blend_mode",
    "N",
    "Period",
    "StartValue",
    "FinalValue",
    "StopValue",
    "NumSteps",
    "Repeat",
    "LeftValue",
    "RightValue",
    "Value",
    "persist_value",
    "selected",
    "checked",
    "disabled",
    "multiline",
    "editable",
    "color",
    "bg_color",
    "font_color",
    "gradient_color0",
    "gradient_color1",
    "pre_leading_icon_space",
    "post_leading_icon_space",
    "show_dnd_insertion_point",
    "allow_intra_drag_and_drop",
    "allow_inter_drag_and_drop",
    "sortable",
    "current_view",
    "persist_view",
    "use_late_binding_to_feeder",
    "header",
    "suffix",
    "clip_rect",
    "allow.clipped.children",
    "alpha",
};

// Values worth trying in any attribute.
const char* const kValues[] = {
    "0",
    "1",
    "-1",
    "2",
    "10",
    "100",
    "1000",
    "65535",
    "65536",
    "2147483647",
    "-2147483648",
    "4294967296",
    "1e308",
    "-1e308",
    "nan",
    "inf",
    "-inf",
    "0.5",
    "-0.5",
    "1e-300",
    "T",
    "F",
    "H",
    "V",
    "",
    " ",
    "(0,0)",
    "(-5,7)",
    "(2147483647,2147483647)",
    "(-2147483648,0)",
    "(0,0,0,0)",
    "(1,1,1,1)",
    "(-1,-1,-1,-1)",
    "(100,100,0,0)",
    "(5,5,2147483647,2147483647)",
    "#FF0000",
    "#80FFFFFF",
    "0x",
    "(",
    "small.png",
    "wide.png",
    "half.png",
    "knob.png",
    "track.png",
    "holed.png",
    "square.png",
    "broken.png",
    "missing.png",
    "line.png",
    "Multiply",
    "Overlay",
    "Screen",
    "Normal",
    "W",
    "WWWW",
    "a\\nb",
    "\\n\\n\\n",
    "DejaVu Sans",
    "v",
    "START",
    "STOP",
    "./small.png",
    "./wide.png",
    "Log",
    "seen",
};

// Keys of an ACTION's bag, with the values that name what they do.
const char* const kActionKeys[] = {
    "fire.event",
    "value",
    "text",
    "sliderpos",
    "decimal_sliderpos",
    "inc_steps",
    "get.text",
    "get.value",
    "new.value",
    "new.checked",
    "new.disabled",
    "new.name",
    "selected",
    "hidden",
    "collapsed",
    "width",
    "height",
    "position",
    "file_image",
    "file_picture",
    "Period",
    "StartValue",
    "FinalValue",
    "StopValue",
    "NumSteps",
    "Repeat",
    "forward.to",
    "forward.as",
    "row",
    "ypos",
    "view",
    "execute.command",
    "toggle",
    "itemid",
    "show.menu",
    "extension",
    "has",
    "scrollable",
    "selectypos",
    "top_displayed_row",
};
// Picked only as the value of a fire.event key in an ACTION's bag; the other keys take their
// values from Reader::Value.
const char* const kEvents[] = {
    "START",
    "STOP",
    "START.RAMPED",
    "inc.value",
    "dec.value",
    "toggle",
    "toggleSelected",
    "stepup",
    "stepdown",
    "pgup",
    "pgdown",
    "selectup",
    "selectdown",
    "selectpageup",
    "selectpagedown",
    "goto_top",
    "clearall",
    "delete",
    "execute",
    "toggle_open",
    "toggle.select",
    "show.menu",
    "focus",
    "hit.return",
    "push",
    "pop",
    "poke",
    "close",
    "open",
    "GoLeft",
    "GoRight",
    "ShowLayout",
    "OnJukeboxFileAssociation",
    "toggleCollapsed",
    "toggleHidden",
    "Layout",
    "get.text",
    "get.value",
};
// Asked of the object X by operation 13, which throws the answer away: what counts is that the
// question can be asked in any state.
const char* const kProperties[] = {
    "!value",
    "!text",
    "!sliderpos",
    "!double_sliderpos",
    "!selected",
    "!selected.item",
    "!file_image",
    "!right.click.position",
    "!drop.insertion.index",
    "!drop.source",
    "!control.rect",
    "!width",
    "!height",
    "!x0",
    "!y1",
    "!hidden",
    "!lower.right.corner",
};
// Coordinates and sizes at the ends of the int range, and a window size that still paints in a
// moment (one of 65535 pixels takes the sanitized build a second a frame).
const int64_t kExtremes[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, -4096, 4096, 1 << 30, -(1 << 30),
                             0,         -1};
// Serves both OnKey and the popup menu answers, where a "key" step carries its key in x.
const int32_t kKeys[] = {33, 34, 35, 36, 37, 38, 39, 40, 13, 27, 46, 8, 9, 32, 65, 0, -1, 0x7FFFFFFF};

// Reads the input a byte at a time; past the end every read is 0.
class Reader {
public:
  // Keeps the pointer and does not copy, so the bytes must outlive the reader.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  // Reading past the end gives 0 and leaves pos_ at size_, so a short input still decodes in full:
  // a missing choice takes entry 0 of its table, and a missing count is 0.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
  template <typename T, size_t N>
  const T& Pick(const T (&table)[N]) {
    // One byte makes the choice, so entries beyond the first 256 of a table could not be reached.
    return table[Byte() % N];
  }
  // A value from the table, or up to 15 printable characters of the input.
  std::string Value() {
    uint8_t b = Byte();
    // Here the byte is the index itself, not taken modulo: 9 gives "2147483647". Bytes past the
    // table and below 200 give a number from -32768 to 32767 made from the next word, and those
    // from 200 up give raw text.
    if (b < std::size(kValues)) return kValues[b];
    if (b < 200) return std::to_string(int(Word()) - 32768);
    std::string raw;
    // Characters run from 0x20 to 0x7E, so quotes, '<' and '&' can occur and callers that write
    // XML must pass the text through Escape. Testing Done ends the text with the input; otherwise
    // it would be padded with spaces, the character a 0 byte makes.
    for (int n = Byte() % 16; n > 0 && !Done(); --n) raw += char(0x20 + Byte() % 0x5f);
    return raw;
  }
  // A coordinate near the window (0..339, less 20) or an extreme.
  int64_t Coordinate() {
    // The top bit chooses between the two ranges. The word 0x0010 is 16, less 20 is -4, just
    // outside the left or top edge; 0x8001 is 32769, modulo 10 is 9, the last extreme, -1.
    uint16_t w = Word();
    if (!(w & 0x8000)) return int64_t(w % 340) - 20;
    return kExtremes[w % std::size(kExtremes)];
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Makes text fit for a single-quoted attribute. Without it a raw quote or '<' would break the XML,
// and the input would test the parser in place of the widget. Each character is looked at once and
// the result is built apart, so the '&' of an entity just written is not escaped again.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The fixed attributes of a kind as name/value pairs.
std::map<std::string, std::string> ParseAttributes(const char* text) {
  // A map, so that a fuzzed attribute replaces the fixed one of the same name; the same attribute
  // twice in one element is not well-formed XML.
  std::map<std::string, std::string> out;
  std::string s(text);
  size_t pos = 0;
  while ((pos = s.find('=', pos)) != std::string::npos) {
    size_t nameStart = s.rfind(' ', pos);
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    // The value begins two characters after the '=', past the opening quote. For "width='100'
    // height='20'" the first round takes "width" and "100" and moves on to the space before
    // height. Every quote must be closed: with valueEnd at npos, adding 1 would put the search
    // back at 0.
    size_t valueEnd = s.find('\'', pos + 2);
    out[s.substr(nameStart, pos - nameStart)] = s.substr(pos + 2, valueEnd - pos - 2);
    pos = valueEnd + 1;
  }
  return out;
}

// The skin's window body, from the first part of the input: the kind, its attributes and the
// sizes of its first two children (the kinds that have some).
std::string BuildBody(Reader& in) {
  const WidgetKind& kind = kKinds[in.Byte() % kKinds.size()];
  std::map<std::string, std::string> attributes = ParseAttributes(kind.attributes);
  // Up to 11 attributes, each a name and a value. When a name comes up again, its last value
  // stands.
  for (int n = in.Byte() % 12; n > 0; --n) {
    std::string name = in.Pick(kAttributes);
    attributes[name] = in.Value();
  }
  // Drive looks the object up and sends its actions by this name.
  attributes["name"] = "X";
  std::string body = kind.body;
  // Sizes of the children: the first width= and height= of the body take fuzzed values.
  for (const char* key : {"width='", "height='"}) {
    size_t at = body.find(key);
    // A body without the key reads nothing from the input, so the operations begin at a different
    // byte for different kinds. The grid's body, for one, has a width (of its second column) but
    // no height.
    if (at == std::string::npos) continue;
    size_t start = at + std::string(key).size();
    // Only the text between the quotes is exchanged: width='10' with the value byte 9 becomes
    // width='2147483647'. Escaping also keeps a fuzzed width from holding "height='", which the
    // second round would find first.
    body.replace(start, body.find('\'', start) - start, Escape(in.Value()));
  }
  std::string xml = std::string("<") + kind.tag;
  for (const auto& [name, value] : attributes) xml += " " + name + "='" + Escape(value) + "'";
  xml += ">";
  // Every event the object fires reaches the recorder with the object's values.
  xml +=
      "<ACTION on.event='ValueChanged' send.to='Log' seen='$value'/>"
      "<ACTION on.event='selected.row' send.to='Log' seen='$row'/>";
  xml += body + "</" + kind.tag + ">";
  return xml;
}

// The names tie the skin to the rest: Drive finds the window as W, and the ACTIONs that BuildBody
// writes send to the recorder Log.
std::string SkinFor(const std::string& body) {
  return "<APPGUI name='App'><WINDOW name='W' position='(50,50)' width='300' height='200'>" + body +
         "<RECORDER name='Log' width='1' height='1' interactive='F'/></WINDOW></APPGUI>";
}

void Pump() {
  MSG m;
  // The bound of 1000 ends the loop even when handling a message posts another one.
  for (int i = 0; i < 1000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

int32_t Clamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The operations after the skin, until the input ends (at most 64).
void Drive(Reader& in, CW32AppGui& gui, std::unique_ptr<widgettest::RecordingFeeder>& feeder) {
  auto* window = dynamic_cast<CWindow*>(gui.GetApp()->FindWindow(L"W"));
  if (!window) return;
  IActionObject* object = gui.GetApp()->FindByName(L"X");
  // Takes coordinates relative to the window and calls with screen ones. The position is read at
  // each call because earlier operations may have moved the window. The sum is made in 64 bits and
  // then held to the int range: origin 50 plus INT32_MAX would overflow in 32.
  auto at = [&](int64_t x, int64_t y, auto&& call) {
    GuiPoint origin;
    window->GetScreenPosition(origin);
    call(Clamp(origin.x + x), Clamp(origin.y + y));
  };
  for (int op = 0; op < 64 && !in.Done(); ++op) {
    // Two of the 20 values mean an ACTION, so it comes up twice as often as another operation.
    // Seeds counts to 20 as well and has to follow a change here.
    switch (in.Byte() % 20) {
      case 0:
      case 1: {  // an ACTION to the object
        CPropBag bag;
        for (int n = 1 + in.Byte() % 3; n > 0; --n) {
          std::string key = in.Pick(kActionKeys);
          // An event name gets its own table, since a value from the general one would seldom name
          // something an object answers to.
          std::string value = key == "fire.event" ? std::string(in.Pick(kEvents)) : in.Value();
          bag.SetString(Utf8ToWide(key), Utf8ToWide(value));
        }
        gui.GetApp()->SendAction(L"X", bag);
        break;
      }
      case 2: {
        int64_t x = in.Coordinate(), y = in.Coordinate();
        int32_t button = 1 + in.Byte() % 3;
        at(x, y, [&](int32_t sx, int32_t sy) { window->OnButtonDown(sx, sy, button); });
        break;
      }
      case 3: {
        int64_t x = in.Coordinate(), y = in.Coordinate();
        int32_t button = 1 + in.Byte() % 3;
        at(x, y, [&](int32_t sx, int32_t sy) { window->OnButtonUp(sx, sy, button); });
        break;
      }
      case 4: {
        int64_t x = in.Coordinate(), y = in.Coordinate();
        at(x, y, [&](int32_t sx, int32_t sy) { window->OnMouseMove(sx, sy); });
        break;
      }
      case 5: {
        int64_t x = in.Coordinate(), y = in.Coordinate();
        at(x, y, [&](int32_t sx, int32_t sy) { window->OnDoubleClick(sx, sy, 1); });
        break;
      }
      case 6: {
        int64_t x = in.Coordinate(), y = in.Coordinate();
        uint8_t b = in.Byte();
        // Bytes 0 to 127 scroll by as many notches, 128 to 249 by -128 to -7, and from 250 up the
        // even ones give INT32_MIN and the odd ones INT32_MAX.
        int32_t notches = b < 250 ? int8_t(b) : int32_t(kExtremes[b % 2]);
        at(x, y, [&](int32_t sx, int32_t sy) { window->OnMouseWheel(sx, sy, notches); });
        break;
      }
      case 7:
        window->OnKey(in.Pick(kKeys));
        break;
      case 8: {
        uint8_t b = in.Byte();
        // One byte gives both the key (16, 17 or 18) and, in its top bit, whether it is down: 0x81
        // is 129, so key 16 with the bit set.
        window->OnModifierKey(16 + b % 3, b & 0x80);
        break;
      }
      case 9:
        window->SetSize(Clamp(in.Coordinate()), Clamp(in.Coordinate()));
        break;
      case 10: {
        int32_t x = Clamp(in.Coordinate()), y = Clamp(in.Coordinate());
        window->SetBounds(x, y, Clamp(in.Coordinate()), Clamp(in.Coordinate()));
        break;
      }
      case 11:
        window->LayoutIfDirty();
        window->Repaint();
        Pump();
        break;
      case 12: {
        int64_t x = in.Coordinate(), y = in.Coordinate();
        // Leaving takes no position, but the coordinates are read before the choice, so all three
        // cases use the same number of bytes. The drop includes an empty path on purpose.
        uint8_t how = in.Byte() % 3;
        at(x, y, [&](int32_t sx, int32_t sy) {
          if (how == 0) window->OnFileDragOver(sx, sy);
          if (how == 1) window->OnFilesDropped(sx, sy, {L"/tmp/a.mp3", L""});
          if (how == 2) window->OnFileDragLeave();
        });
        break;
      }
      case 13: {
        std::wstring value;
        if (object) object->GetRunTimePropValue(Utf8ToWide(in.Pick(kProperties)), value);
        break;
      }
      case 14: {  // a feeder for a grid: a row count (maybe unknown, maybe answered later) and levels
        auto* grid = dynamic_cast<CDbGridGuiObj*>(object);
        uint8_t b = in.Byte();
        // Mostly small counts, 0 to 63; the byte 250 gives 100000 rows and 251 to 255 give none.
        int32_t count = b < 250 ? b % 64 : (b == 250 ? 100000 : 0);
        auto next = std::make_unique<widgettest::RecordingFeeder>(count, std::vector<int32_t>{0, 1, 1});
        next->synchronous = !(in.Byte() & 1);
        next->unknownCount = in.Byte() & 1;
        // The grid is handed a plain pointer and `feeder` keeps the ownership. The new feeder must
        // be set before the assignment below, which destroys the old one while the grid could
        // still be pointing at it.
        if (grid) grid->SetFeeder(next.get());
        feeder = std::move(next);  // the grid lets go of the old one above
        break;
      }
      case 15:
        // The clock moves by 0 to 1020 before the idle call, so that the call already sees the new
        // time and nothing has to wait.
        LumetraTimerClockAdvance(in.Byte() * 4u);
        window->OnIdle();
        break;
      case 16:
        window->OnPointerLeft();
        break;
      case 17: {  // the answers of the next popup menu
        // Up to three steps for one menu, stored ahead of time: they have to be in place before a
        // later operation opens it.
        std::vector<LumetraMenuStep> steps;
        for (int n = in.Byte() % 4; n > 0; --n) {
          static const wchar_t* const kSteps[] = {L"move", L"click", L"key"};
          LumetraMenuStep step;
          step.action = kSteps[in.Byte() % 3];
          GuiPoint origin;
          window->GetScreenPosition(origin);
          // For "key" x is an entry of kKeys, otherwise a screen position near the window or at an
          // extreme. y is read in both cases.
          step.x = step.action == L"key" ? in.Pick(kKeys) : Clamp(origin.x + in.Coordinate());
          step.y = Clamp(origin.y + in.Coordinate());
          steps.push_back(step);
        }
        LumetraPopupMenuSetAnswers({steps});
        break;
      }
      case 18:
        window->OnIdle();
        break;
      case 19:
        window->Layout();
        break;
    }
  }
  // Delivers what the last operations left in the queue, then paints the state they ended in, even
  // if the input held no repaint.
  Pump();
  window->Repaint();
}

}  // namespace

const std::vector<WidgetKind>& WidgetKinds() { return kKinds; }

void PrepareSkinFolder(const std::string& dir) {
  std::filesystem::create_directories(dir);
  // fuzz.lua is written last, so finding it means the folder is complete, and a run cut short
  // starts over. A picture added to the list below will not appear in a folder prepared earlier
  // until fuzz.lua is deleted.
  if (std::filesystem::exists(dir + "/fuzz.lua")) return;
  auto grey = [](int, int, unsigned char* p) {
    p[0] = p[1] = p[2] = 128;
    p[3] = 255;
  };
  auto holed = [](int x, int y, unsigned char* p) {
    p[0] = p[1] = p[2] = 200;
    // Clear from 6 to 14 both ways, a hole of 9 by 9 pixels in the 20 by 20 image, with an opaque
    // rim around it.
    p[3] = (x > 5 && x < 15 && y > 5 && y < 15) ? 0 : 255;
  };
  testskin::WriteRgbaPng(dir + "/small.png", 10, 10, grey);
  testskin::WriteRgbaPng(dir + "/wide.png", 40, 10, grey);
  testskin::WriteRgbaPng(dir + "/half.png", 20, 30, grey);
  testskin::WriteRgbaPng(dir + "/knob.png", 10, 10, grey);
  testskin::WriteRgbaPng(dir + "/track.png", 100, 10, grey);
  testskin::WriteRgbaPng(dir + "/holed.png", 20, 20, holed);
  testskin::WriteRgbaPng(dir + "/square.png", 16, 16, grey);
  testskin::WriteRgbaPng(dir + "/line.png", 1, 1, grey);
  // A correct PNG signature with no image behind it, so the failure comes in the decoder and not
  // at the type check. missing.png and missing.ttf, named in the tables, are left unwritten for
  // the case of a file that is not there.
  std::ofstream(dir + "/broken.png") << "\x89PNG\r\n\x1a\nnot really";
  std::ofstream(dir + "/fuzz.lua") << "local n = 0\nfor i = 1, 3 do n = n + i end\n";
}

// The skin FuzzOne would load for the same bytes, without writing or running it; empty for empty
// input.
std::string SkinOf(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  Reader in(data, size);
  return SkinFor(BuildBody(in));
}

int FuzzOne(const uint8_t* data, size_t size, const std::string& dir) {
  if (size < 1) return 0;
  Reader in(data, size);
  {
    // The block closes the stream, which puts the whole skin on disk before LoadSkin reads it. The
    // file is rewritten for each input, so two runs at once need a folder each.
    std::ofstream skin(dir + "/skin.xml", std::ios::trunc);
    skin << SkinFor(BuildBody(in));
  }
  testskin::CMemoryStore store;
  // Declared, like the store, outside the GUI's block: both are lent to it by plain pointer and
  // must still exist while it is destroyed.
  std::unique_ptr<widgettest::RecordingFeeder> feeder;
  {
    CW32AppGui gui;
    // Has to come before LoadSkin, which meets a RECORDER element in the skin SkinFor writes.
    testskin::RegisterRecorder(gui.GetFactory());
    gui.GetApp()->SetPersistentDataStore(&store);
    if (gui.LoadSkin(Utf8ToWide(dir + "/skin.xml"))) {
      Pump();
      Drive(in, gui, feeder);
    }
    // The answers are not held by `gui`; cleared here, unused ones cannot reach the menus of the
    // next input.
    LumetraPopupMenuSetAnswers({});
  }
  // Takes out messages still queued after the GUI is gone, so the next input starts with an empty
  // queue.
  Pump();
  return 0;
}

std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  // Per kind: no attributes, then every operation once with small values, then the same with
  // a few odd attributes and extremes.
  for (size_t k = 0; k < kKinds.size(); ++k) {
    std::string plain{char(k), 0};
    plain += std::string("\x01\x01", 2);  // children's sizes
    for (int op = 0; op < 20; ++op) {
      plain += char(op);
      // The length is given because the text contains zero bytes, at which a plain literal would
      // end.
      plain += std::string("\x10\x00\x20\x00\x01\x01\x01\x01", 8);
    }
    seeds.push_back(plain);
    // Four attributes as pairs of table indexes: 1 and 9 are width 2147483647, 2 and 10 height
    // -2147483648, 21 and 14 row_height "nan", 38 and 0 inc_steps "0". An entry inserted before
    // these in kAttributes or kValues changes what the seed says.
    std::string odd{char(k), 4, 1, 9, 2, 10, 21, 14, 38, 0};  // width 2147483647, height -2147483648, ...
    // Child sizes again, where the body has them: 12 is "1e308" and 13 is "-1e308".
    odd += std::string("\x0c\x0d", 2);
    for (int op = 0; op < 20; ++op) {
      odd += char(op);
      odd += std::string("\x01\x80\x00\x80\xff\x03\x02\x01", 8);
    }
    seeds.push_back(odd);
  }
  return seeds;
}

}  // namespace GuiLib::fuzz
