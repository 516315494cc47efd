// Inside the platform layer: process-wide state that must outlive static destruction.
#pragma once

#include <new>

namespace lumetra::platform {

// Process-wide state that must outlive static destruction (detached threads and thread-exit
// hooks may still use it while the process ends): built in place once, never destroyed.
template <typename T>
class Immortal {
public:
  Immortal() { ::new (static_cast<void*>(m_storage)) T(); }
  T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace lumetra::platform
