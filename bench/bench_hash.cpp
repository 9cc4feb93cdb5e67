// Inserts then looks up 1,000,000 distinct string keys in TWideStringIntegerHash
// and in std::unordered_map<std::u16string,int>, in the same run.
#include "foundation/Hash.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kKeys = 1000000;

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    // Keys shaped like file names and extensions, of mixed case.
    std::vector<QString> keys;
    // The same keys in the form std::unordered_map takes, built before either clock starts so that
    // no conversion is timed.
    std::vector<std::u16string> keys16;
    keys.reserve(kKeys);
    keys16.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        const QString k = QStringLiteral("Folder/Print_%1.PcL").arg(i);
        keys.push_back(k);
        keys16.emplace_back(reinterpret_cast<const char16_t *>(k.utf16()), std::size_t(k.size()));
    }

    // Each sum should reach 0 + 1 + ... + 999,999 = 499,999,500,000, which does not fit in 32
    // bits.
    long long sumOurs = 0, sumStd = 0;
    auto t0 = std::chrono::steady_clock::now();
    {
        // The table dies at the end of this block, before the clock is read, so freeing it is part
        // of the time. The std side is scoped the same way.
        foundation::TWideStringIntegerHash h;
        for (int i = 0; i < kKeys; ++i)
            h.Add(keys[std::size_t(i)], i);
        for (int i = 0; i < kKeys; ++i)
            sumOurs += h.Get(keys[std::size_t(i)]);
    }
    const double ours = msSince(t0);

    t0 = std::chrono::steady_clock::now();
    {
        // Nothing is reserved, so growing and rehashing are timed too.
        std::unordered_map<std::u16string, int> m;
        for (int i = 0; i < kKeys; ++i)
            m.emplace(keys16[std::size_t(i)], i);
        for (int i = 0; i < kKeys; ++i)
            sumStd += m.find(keys16[std::size_t(i)])->second;
    }
    const double stdMs = msSince(t0);

    // A mismatch is only printed; the times still follow and the exit code stays 0.
    if (sumOurs != sumStd)
        std::printf("mismatch: %lld %lld\n", sumOurs, sumStd);
    std::printf("ours_ms: %.1f ms\n", ours);
    std::printf("std_ms: %.1f ms\n", stdMs);
    std::printf("ratio_hash: %.2f\n", ours / stdMs);
    return 0;
}
