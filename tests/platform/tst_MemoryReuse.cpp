// The allocator settings the program makes at start: the working memory of
// a search (a few megabytes, allocated and freed at every step of a drag)
// stays with the process instead of coming fresh from the system each time.

#include "MemoryReuse.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZORVANE_OWN_ALLOCATOR 1 // AddressSanitizer's stands in for glibc's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVANE_OWN_ALLOCATOR 1
#endif
#endif

class tst_MemoryReuse : public QObject {
    Q_OBJECT

private slots:
    void workingBlocksStayWithTheProcess();
};

void tst_MemoryReuse::workingBlocksStayWithTheProcess() {
#if defined(ZORVANE_OWN_ALLOCATOR)
    QSKIP("AddressSanitizer's allocator stands in for the C library's.");
#elif defined(__GLIBC__)
    KeepWorkingMemoryForReuse();
    // glibc would map a block this large from the system on its own, and
    // hand it back when freed.
    constexpr std::size_t kBlock = 4 * 1024 * 1024;
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void* block = std::malloc(kBlock);
    QVERIFY(block != nullptr);
    std::memset(block, 1, kBlock);
    QCOMPARE(mallinfo2().hblkhd, mappedBefore); // from the heap
    std::free(block);
    // Freed, it stays: the heap's free space holds it for the next block.
    QVERIFY(mallinfo2().fordblks >= kBlock);
#else
    QSKIP("The C library here has no such settings.");
#endif
}

QTEST_APPLESS_MAIN(tst_MemoryReuse)
#include "tst_MemoryReuse.moc"
