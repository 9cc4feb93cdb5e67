// Cost of a bus send against calling the same receivers directly.
// 1,000,000 sends of a small record to 10 subscribed handlers, compared with
// 10 virtual calls per send through base pointers in the same run.
#include "foundation/MessageBus.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using foundation::TMessageBus2;

namespace {

struct TSmall {
    int value;
    int extra;
};

class Receiver
{
public:
    virtual ~Receiver() = default;
    virtual void Receive(const TSmall &msg) = 0;
    long long sum = 0;
};

class ReceiverA final : public Receiver
{
public:
    void Receive(const TSmall &msg) override { sum += msg.value; }
    void OnSmall(TMessageBus2 *, const TSmall &msg) { sum += msg.value; }
};

class ReceiverB final : public Receiver
{
public:
    void Receive(const TSmall &msg) override { sum += msg.extra; }
    void OnSmall(TMessageBus2 *, const TSmall &msg) { sum += msg.extra; }
};

constexpr int kSends = 1000000;
constexpr int kHandlers = 10;

template <class F>
double timeNs(F &&f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
}

} // namespace

int main(int argc, char **)
{
    std::vector<std::unique_ptr<Receiver>> receivers;
    TMessageBus2 bus;
    // The receivers' classes depend on run-time input, so the direct calls
    // stay virtual calls.
    for (int i = 0; i < kHandlers; ++i) {
        if ((i + argc) % 2) {
            auto r = std::make_unique<ReceiverA>();
            bus.AddHandler(r.get(), &ReceiverA::OnSmall);
            receivers.push_back(std::move(r));
        } else {
            auto r = std::make_unique<ReceiverB>();
            bus.AddHandler(r.get(), &ReceiverB::OnSmall);
            receivers.push_back(std::move(r));
        }
    }
    std::vector<Receiver *> direct;
    for (auto &r : receivers)
        direct.push_back(r.get());

    double busNs = 0, directNs = 0;
    // Alternate the two a few times and keep the best of each, to damp noise.
    for (int round = 0; round < 5; ++round) {
        const double d = timeNs([&] {
            for (int i = 0; i < kSends; ++i) {
                const TSmall msg{i, 1};
                for (Receiver *r : direct)
                    r->Receive(msg);
            }
        });
        const double b = timeNs([&] {
            for (int i = 0; i < kSends; ++i)
                bus.Send(TSmall{i, 1});
        });
        if (round == 0 || d < directNs)
            directNs = d;
        if (round == 0 || b < busNs)
            busNs = b;
    }

    long long check = 0;
    for (auto &r : receivers)
        check += r->sum;
    const double deliveries = double(kSends) * kHandlers;
    std::printf("bus_ns_per_delivery: %.2f ns\n", busNs / deliveries);
    std::printf("direct_ns_per_delivery: %.2f ns\n", directNs / deliveries);
    std::printf("bus_ms: %.1f ms\n", busNs / 1e6);
    std::printf("direct_ms: %.1f ms\n", directNs / 1e6);
    std::printf("ratio_bus: %.2f\n", busNs / directNs);
    return check == 42 ? 1 : 0; // keeps the sums observable
}
