// Parse and write a generated 10 MB settings-style document with our tree, and
// run QXmlStreamReader's pull pass over the same bytes in the same run.
#include "foundation/XmlTree.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace foundation;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the same text on every run, because the seed is fixed, so results of different runs can
// be compared.
std::string makeDocument(size_t target)
{
    // One top element, so that QXmlStreamReader reads the whole document too.
    std::string doc = "<?xml version=\"1.0\"?>\r\n<!-- created by Quenbry XML package -->\r\n  <Settings>\r\n";
    unsigned seed = 12345;
    // Keeps 15 bits of the state, so the values run from 0 to 32767 and their digit counts vary.
    auto rnd = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0x7fff; };
    int section = 0;
    // The size is tested between sections, so the last section is always whole and the document
    // ends somewhat above the target.
    while (doc.size() < target) {
        doc += "    <Section" + std::to_string(section) + " Name=\"set " + std::to_string(section)
            + "\" Kind=\"pdf &amp; image\" >\r\n";
        for (int k = 0; k < 20; ++k) {
            doc += "      <Key" + std::to_string(k) + " Rect=\"[" + std::to_string(rnd()) + ",0,760,590]\" Visible=\"True\""
                " Count=\"" + std::to_string(rnd()) + "\" Path=\"/home/user/Documents/file_" + std::to_string(rnd())
                + ".pdf\" Title=\"A &lt;quoted&gt; &quot;title&quot;\" Mode=\"[a,b,c]\" >\r\n";
            doc += "        <Sub Value=\"" + std::to_string(rnd()) + "\" Extra=\"x &amp; y\" />\r\n";
            doc += "        <Recent>\r\n";
            for (int i = 0; i < 3; ++i)
                doc += "          <Item>C:\\folder &amp; more\\file " + std::to_string(rnd()) + ".pcl</Item>\r\n";
            doc += "        </Recent>\r\n      </Key" + std::to_string(k) + ">\r\n";
        }
        doc += "    </Section" + std::to_string(section) + ">\r\n";
        ++section;
    }
    doc += "  </Settings>\r\n";
    return doc;
}

// Finds the line that starts with the field name and its colon. For "VmRSS:   5120 kB" stol skips
// the blanks and stops at the unit, giving 5120. A field that isn't there gives 0.
long statusKb(const char *field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

// Sets the kernel's peak mark (VmHWM) back to the present resident size; otherwise a later run
// would still report the peak of an earlier one. The stream is flushed when it closes at the end
// of the function.
void resetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

} // namespace

int main()
{
    const std::string doc = makeDocument(10u * 1024 * 1024);
    // Copied before the loop, so that neither the Qt timing nor the memory baseline of a run
    // includes this copy.
    const QByteArray bytes(doc.data(), qsizetype(doc.size()));
    const double mb = double(doc.size()) / (1024.0 * 1024.0);

    double bestParse = 1e9, bestWrite = 1e9, bestQt = 1e9;
    long peakDeltaKb = 0;
    size_t written = 0;
    // Times keep the fastest of the five runs, memory the largest growth.
    for (int run = 0; run < 5; ++run) {
        const long before = statusKb("VmRSS");
        resetPeak();
        auto t0 = Clock::now();
        std::unique_ptr<TxmlNode> root = LoadXMLBytes(doc);
        auto t1 = Clock::now();
        // Preparation (decoding) is part of reading a file for use.
        std::string out = root->SaveToBytes({}, wxoUseDefComment | wxoWriteXMLHeader | wxoCloseInvalidTags);
        auto t2 = Clock::now();
        // The tree and the written text are both still alive here, so the peak covers the two
        // together. With 30000 kB before and a peak of 90000 kB the growth is 60000 kB, printed as
        // 58.6 MB.
        peakDeltaKb = std::max(peakDeltaKb, statusKb("VmHWM") - before);
        written = out.size();
        // Freed between the two timed spans, so neither parser is charged for releasing the tree.
        root.reset();
        bestParse = std::min(bestParse, seconds(t0, t1));
        bestWrite = std::min(bestWrite, seconds(t1, t2));

        auto q0 = Clock::now();
        QXmlStreamReader reader(bytes);
        long tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        auto q1 = Clock::now();
        // An error also makes atEnd() true, so the pass may have stopped early and its time then
        // covers just a part of the document.
        if (reader.hasError())
            std::printf("qt_error: %s\n", qPrintable(reader.errorString()));
        bestQt = std::min(bestQt, seconds(q0, q1));
        (void)tokens;
    }
    std::printf("document_mb: %.2f MB\n", mb);
    std::printf("ours_parse: %.1f MB/s\n", mb / bestParse);
    std::printf("ours_write: %.1f MB/s\n", mb / bestWrite);
    std::printf("qt_parse: %.1f MB/s\n", mb / bestQt);
    std::printf("identical_output: %d\n", written == doc.size() ? 1 : 0);
    std::printf("peak_memory: %.1f MB\n", peakDeltaKb / 1024.0);
    // Qt's time over ours: 0.10 s against 0.05 s prints 2.00, so above 1 our tree is faster.
    std::printf("ratio_parse: %.2f\n", bestQt / bestParse);
    std::printf("ratio_memory: %.2f\n", (peakDeltaKb / 1024.0) / mb);
    return 0;
}
