// What one skin's load may spend on its image files. A file's size says little of the work it makes: a
// progressive JPEG of a few hundred kilobytes may hold tens of thousands of scans, each a pass
// over every pixel. So the decoders charge their work as they go, and stop when the image's
// scans, the load's work or the load's decoding time run out, or the program ends
// (SkinLoadEnded, GuiUtil.h).
// GUI thread (the loads' and the decoders').
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace GuiLib {

// The scans one JPEG may have: a progressive one as encoders write it has about ten.
constexpr int kMaxImageScans = 100;
// The pixel passes one load's decoders may make together: this many over every pixel the
// skin's images may hold together (SkinImageByteBudget).
constexpr int64_t kSkinDecodePasses = 16;
// And the time they may take together.
constexpr int32_t kSkinDecodeTimeMs = 10000;

struct CSkinLoadLimits {
  int64_t decodeWork = 0;  // pixel passes
  std::chrono::milliseconds decodeTime{kSkinDecodeTimeMs};
};
CSkinLoadLimits DefaultSkinLoadLimits();

// One load: from here to its end the decoders share its limits. A scope inside another (a load
// during a load) adds nothing: the outer one's limits hold. An image decoded outside any load
// gets limits of its own for that decode.
class CSkinLoadScope {
public:
  explicit CSkinLoadScope(const CSkinLoadLimits& limits = DefaultSkinLoadLimits());
  ~CSkinLoadScope();
  CSkinLoadScope(const CSkinLoadScope&) = delete;
  CSkinLoadScope& operator=(const CSkinLoadScope&) = delete;

private:
  bool m_outermost;
};

// One image's decode: each Charge adds work and looks at the time and the end check. False
// once the decode must stop, the reason then reported (GuiReportSkinProblem) with the path.
class CImageDecodeWork {
public:
  explicit CImageDecodeWork(const std::wstring& path);
  ~CImageDecodeWork();
  CImageDecodeWork(const CImageDecodeWork&) = delete;
  CImageDecodeWork& operator=(const CImageDecodeWork&) = delete;

  bool Charge(int64_t pixelPasses);
  // The decoder has reached scan number (1 the first).
  bool Scan(int number);
  bool Stopped() const { return m_stopped; }

private:
  bool Stop(const std::wstring& why);

  std::wstring m_path;
  std::chrono::steady_clock::time_point m_begun;
  bool m_ownScope;  // no load was under way: this decode has the limits to itself
  bool m_stopped = false;
};

}  // namespace GuiLib
