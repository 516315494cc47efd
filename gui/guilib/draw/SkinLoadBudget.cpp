// The limits of a skin's load and the end check (see SkinLoadBudget.h).
#include "gui/guilib/draw/SkinLoadBudget.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/draw/Bitmap.h"

namespace GuiLib {

namespace {

// The load under way on this thread: its limits and what its decoders have spent.
struct LoadState {
  int scopes = 0;  // nested scopes open
  CSkinLoadLimits limits;
  int64_t work = 0;
  std::chrono::steady_clock::duration time{};  // of the decodes that ended
};

thread_local LoadState t_load;

}  // namespace

CSkinLoadLimits DefaultSkinLoadLimits() {
  CSkinLoadLimits limits;
  // The budget counts bytes and a pixel takes 4 of them: 4,000,000 bytes are 1,000,000 pixels and,
  // at 16 passes each, allow 16,000,000 pixel passes.
  limits.decodeWork = SkinImageByteBudget() / 4 * kSkinDecodePasses;
  return limits;
}

CSkinLoadScope::CSkinLoadScope(const CSkinLoadLimits& limits) : m_outermost(t_load.scopes == 0) {
  if (m_outermost) t_load = LoadState{0, limits, 0, {}};
  ++t_load.scopes;
}

CSkinLoadScope::~CSkinLoadScope() { --t_load.scopes; }

CImageDecodeWork::CImageDecodeWork(const std::wstring& path)
    : m_path(path), m_begun(std::chrono::steady_clock::now()), m_ownScope(t_load.scopes == 0) {
  // Counting itself as an open scope keeps a load or decode that begins during this one from
  // resetting the totals; the destructor sets the count back to 0.
  if (m_ownScope) t_load = LoadState{1, DefaultSkinLoadLimits(), 0, {}};
}

CImageDecodeWork::~CImageDecodeWork() {
  // A decode's time joins the load's total only when it ends, so Charge adds the running decode's
  // own elapsed time when it tests the limit.
  t_load.time += std::chrono::steady_clock::now() - m_begun;
  if (m_ownScope) t_load.scopes = 0;
}

bool CImageDecodeWork::Stop(const std::wstring& why) {
  if (!m_stopped) GuiReportSkinProblem(L"Skin image refused (" + why + L"): " + m_path);
  m_stopped = true;
  return false;
}

bool CImageDecodeWork::Charge(int64_t pixelPasses) {
  if (m_stopped) return false;
  if (SkinLoadEnded()) return Stop(kSkinLoadStopReason);
  t_load.work += pixelPasses;
  // The work stays booked after a refusal, so a later image of the same load is refused at its
  // first charge too. A total equal to the limit still passes.
  if (t_load.work > t_load.limits.decodeWork)
    return Stop(L"decoding the skin's images would take more than " + std::to_wstring(t_load.limits.decodeWork) +
                L" pixel passes");
  if (t_load.time + (std::chrono::steady_clock::now() - m_begun) > t_load.limits.decodeTime)
    return Stop(L"decoding the skin's images took more than " + std::to_wstring(t_load.limits.decodeTime.count()) +
                L" ms");
  return true;
}

bool CImageDecodeWork::Scan(int number) {
  if (m_stopped) return false;
  if (number > kMaxImageScans) return Stop(L"more than " + std::to_wstring(kMaxImageScans) + L" scans");
  return true;
}

}  // namespace GuiLib
