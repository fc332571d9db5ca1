// Times the program's UI event loop from outside, for the performance figures: asks the
// program's window for its role over the accessibility bus every INTERVAL_MS and times each
// answer. The toolkit answers accessibility requests on its UI thread, from its event loop, so
// the slowest answer bounds the longest stall of that loop from below (within one interval).
//
//   event_loop_probe BUS_ADDRESS SERVICE OBJECT_PATH INTERVAL_MS
//
// Runs until SIGTERM, then prints one line of JSON.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

namespace {

volatile sig_atomic_t stop_requested = 0;

double now_ms() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: event_loop_probe BUS_ADDRESS SERVICE OBJECT_PATH INTERVAL_MS\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    signal(SIGTERM, [](int) { stop_requested = 1; });
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), "a11y");
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot connect to %s\n", argv[1]);
        return 2;
    }
    const QDBusMessage request =
        QDBusMessage::createMethodCall(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]),
                                       "org.a11y.atspi.Accessible", "GetRole");
    const double interval = std::stod(argv[4]);

    std::vector<double> answers;
    int failures = 0;
    while (!stop_requested) {
        const double sent = now_ms();
        const QDBusMessage reply = bus.call(request, QDBus::Block, 60'000);
        const double took = now_ms() - sent;
        if (reply.type() == QDBusMessage::ReplyMessage)
            answers.push_back(took);
        else
            ++failures;
        const timespec pause{0, static_cast<long>(std::max(0.0, interval - took) * 1e6)};
        nanosleep(&pause, nullptr);
    }
    std::sort(answers.begin(), answers.end());
    const auto at = [&](double fraction) {
        return answers.empty() ? 0.0
                               : answers[static_cast<std::size_t>(
                                     fraction * static_cast<double>(answers.size() - 1))];
    };
    std::printf("{\"requests\": %zu, \"failed\": %d, \"median_ms\": %.2f, \"p99_ms\": %.2f, "
                "\"max_ms\": %.2f}\n",
                answers.size(), failures, at(0.5), at(0.99), at(1.0));
    return answers.empty() ? 1 : 0;
}
