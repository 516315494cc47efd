// The platform layer's edit control: the window class "EDIT" (made by the display facility on
// first use). One line or, with ES_MULTILINE, several (lines end with "\r\n"); a caret, typing,
// Backspace and Delete, the arrows, Home and End, selection by Shift and by dragging, Ctrl+A,
// and Ctrl+C, Ctrl+X, Ctrl+V with the layer's clipboard (shared by the process's controls). The
// view scrolls to the caret. Every change of the text, by typing or by WM_SETTEXT, sends the
// parent WM_COMMAND with EN_CHANGE in the high word and the control in lParam; painting asks
// the parent for colours with WM_CTLCOLOREDIT (the text and background colour of the DC it
// hands over) and draws with the font of WM_SETFONT. Return is typed only by a multi-line
// control with ES_WANTRETURN. EM_SETCUEBANNER gives a hint (lParam, the text) that an empty
// control shows in a colour between its text's and its background's, while it has no focus or,
// with wParam TRUE, also while it has.
#pragma once

#include <win/base.h>
#include <win/window.h>

#define ES_LEFT 0x0000L
#define ES_MULTILINE 0x0004L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_WANTRETURN 0x1000L

#define EN_CHANGE 0x0300

#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define EM_SETCUEBANNER 0x1501
