#include "shell/allocator_trim.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kovanta {
namespace {

// What a reply leaves behind stays with the allocator once freed: a large reply's tree in a
// task thread's arena, its texts and the page's drawing of it in the main one (about 100 MB
// after a large world's sign-in, tens of MB after start-up and a small one). Once the page has
// been quiet for a second, memory the allocator holds free past a bound goes back.
constexpr int kSettledMs = 1000;
constexpr std::size_t kKeptFreeBytes = std::size_t{16} << 20;

}  // namespace

void release_freed_memory_when_settled() {
#if defined(__GLIBC__)
  static QTimer* timer = nullptr;
  if (timer == nullptr) {
    timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(kSettledMs);
    QObject::connect(timer, &QTimer::timeout, [] {
      if (mallinfo2().fordblks >= kKeptFreeBytes) malloc_trim(0);
    });
  }
  timer->start();  // again: the page is still busy with what came before
#endif
}

}  // namespace kovanta
