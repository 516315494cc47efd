// The source filter the tests register: a library of its own on the DirectShow base classes.
// Loaded with "tone:RATE:CHANNELS:FRAMES" it delivers FRAMES frames of 16-bit PCM whose
// sample n of channel c is (n * 7 + c * 1000) % 20000, 1024 frames per sample; with
// "fail:RATE:CHANNELS:FRAMES" its stream fails after the first sample; "late:RATE:CHANNELS:FRAMES"
// is a stream whose format and duration are known only once its thread has opened it: it is
// connected at 44,100 Hz stereo, its first sample carries its own format, and a duration asked
// for before the thread opened it fails; "grow:RATE:CHANNELS:FRAMES" is a stream whose duration
// is 0 until its thread has delivered half of it, as a network stream's length is known only
// from what was decoded; "turn:RATE:CHANNELS:FRAMES" delivers its first and last thirds at
// 44,100 Hz stereo and its middle third at RATE and CHANNELS, the first sample of each third
// carrying its format.
#pragma once

#include <win/unknwn.h>

inline constexpr CLSID CLSID_TestToneSource = lumetra::com_detail::ParseGuid("3B1E5A10-4C7D-4E21-9A0B-5D6C7E8F9012");

inline short TestToneValue(long frame, int channel) { return static_cast<short>((frame * 7 + channel * 1000) % 20000); }
