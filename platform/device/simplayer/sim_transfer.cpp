// The simulated player's copies: a chunk at a time between the transfer gate and progress
// steps, the kernel copying where the two files allow it.
#include "platform/device/simplayer/sim_player.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumetra::device::sim {

Progress::Progress(UINT mode, IWMDMProgress* progress) {
  if (!(mode & WMDM_MODE_PROGRESS) || !progress) return;
  p1 = progress;
  p1->AddRef();
  if (FAILED(progress->QueryInterface(IID_IWMDMProgress3, reinterpret_cast<void**>(&p3)))) p3 = nullptr;
  if (FAILED(progress->QueryInterface(IID_IWMDMProgress2, reinterpret_cast<void**>(&p2)))) p2 = nullptr;
}

Progress::~Progress() {
  if (p3) p3->Release();
  if (p2) p2->Release();
  if (p1) p1->Release();
}

void Progress::Begin(DWORD ticks) {
  try {
    if (p3)
      p3->Begin3(EVENT_WMDM_CONTENT_TRANSFER, ticks, nullptr);
    else if (p1)
      p1->Begin(ticks);
  } catch (...) {
    failed = true;
  }
}

HRESULT Progress::Step(DWORD ticks) {
  if (failed) return E_UNEXPECTED;
  try {
    if (p3) return p3->Progress3(EVENT_WMDM_CONTENT_TRANSFER, ticks, nullptr);
    if (p1) return p1->Progress(ticks);
  } catch (...) {
    failed = true;
    return E_UNEXPECTED;
  }
  return S_OK;
}

void Progress::End(HRESULT hr) {
  try {
    if (p3)
      p3->End3(EVENT_WMDM_CONTENT_TRANSFER, hr, nullptr);
    else if (p2)
      p2->End2(hr);
    else if (p1)
      p1->End();
  } catch (...) {}
}

DWORD Ticks(ULONGLONG bytes) { return static_cast<DWORD>(std::min<ULONGLONG>(bytes, 0xFFFFFFFFull)); }

// Up to want bytes from in to out: the count, 0 at the end of in, -1 with errno. The kernel
// copies them where the two files allow it, else they pass through buffer.
ssize_t CopySome(int in, int out, size_t want, bool& kernelCopy, std::vector<char>& buffer) {
  for (;;) {
    if (kernelCopy) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
      kernelCopy = false;
    }
    buffer.resize(want);
    ssize_t n = ::read(in, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    for (ssize_t written = 0; n > 0 && written < n;) {
      ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return -1;
      written += w;
    }
    return n;
  }
}

// Copies the file open at in to out a chunk at a time between gate and progress steps; the
// answer of a step that is not S_OK, or the player going away, ends it.
HRESULT CopyChunked(Player& player, unsigned generation, int in, int out, Progress& progress, ULONGLONG& done,
                    ULONGLONG total) {
  std::vector<char> buffer;
  bool kernelCopy = true;
  bool first = true;
  for (;;) {
    if (!player.Gate(generation)) return WMDM_E_INTERFACEDEAD;
    DWORD chunk;
    {
      std::lock_guard<std::mutex> guard(player.lock);
      chunk = player.chunk;
    }
    size_t got = 0;
    while (got < chunk) {
      ssize_t n = CopySome(in, out, chunk - got, kernelCopy, buffer);
      if (n < 0) return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? WMDM_E_STORAGEFULL : E_FAIL;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0 && !first) break;
    first = false;
    done += got;
    HRESULT step = progress.Step(Ticks(std::min(done, total)));
    if (step != S_OK) return step;
    if (got < chunk) break;
  }
  return S_OK;
}

}  // namespace lumetra::device::sim
