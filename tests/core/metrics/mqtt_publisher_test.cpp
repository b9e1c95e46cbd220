// The publisher against a real Mosquitto broker on the loopback, heard by mosquitto_sub.
#include "core/metrics/mqtt_publisher.h"

#include "core/metrics/reading_json.h"
#include "support/mqtt_broker.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;

namespace {

// The tests share this prefix and client id, and each starts its own broker, so retained messages
// do not pass from one test to the next.
MqttSettings settingsFor(const Broker& broker) {
    MqttSettings settings;
    settings.port = broker.port();
    settings.topicPrefix = "tavrin/test";
    settings.clientId = "tavrin-test";
    settings.keepAliveSeconds = 5;
    return settings;
}

// The broker takes a moment to listen; the publisher retries by itself.
bool waitConnected(const MqttPublisher& publisher) {
    // Gives up with false after 15 s, so a broker that never comes up fails the test instead of
    // hanging it.
    return waitFor([&] { return publisher.connected(); }, 15000ms);
}

TEST(MqttPublisher, ReadingsAndARetainedOnlineReachASubscriber) {
    Broker broker;
    MqttPublisher publisher(settingsFor(broker));
    std::string error;
    ASSERT_TRUE(publisher.start(error)) << error;
    ASSERT_TRUE(waitConnected(publisher));
    // Retained: a subscriber that comes later still learns that the bench is online.
    EXPECT_EQ(broker.subscribe("tavrin/test/availability", 1), "tavrin/test/availability online\n");

    BenchSnapshot bench;
    bench.supply = "bench-1";
    bench.port = "/dev/ttyUSB0";
    bench.linkUp = true;
    Reading reading;
    reading.volts = 12.0;
    reading.amps = 1.5;
    reading.watts = 18.0;
    reading.mode = SupplyMode::ConstantVoltage;
    bench.last = reading;
    const std::string json = readingJson(bench);
    // A subscriber that is there when readings are published gets them.
    std::string heard;
    std::thread listener([&] { heard = broker.subscribe("tavrin/test/reading", 1); });
    bool published = false;
    // Nothing tells the test when the subscription is in place, so the same reading is sent again
    // every 100 ms, for about 10 s at most.
    for (int i = 0; i < 100 && heard.empty(); ++i) {
        // The call stands left of the ||, so it runs in each round; the other way round,
        // publishing would stop after the first success.
        published = publisher.publishReading(json) || published;
        std::this_thread::sleep_for(100ms);
    }
    listener.join();
    EXPECT_TRUE(published);
    EXPECT_EQ(heard, "tavrin/test/reading " + json + "\n");
}

TEST(MqttPublisher, AStopLeavesOfflineRetained) {
    Broker broker;
    {
        // The inner block destroys the publisher while the broker runs on, so its stop is over
        // before the subscriber asks.
        MqttPublisher publisher(settingsFor(broker));
        std::string error;
        ASSERT_TRUE(publisher.start(error)) << error;
        ASSERT_TRUE(waitConnected(publisher));
    }
    EXPECT_EQ(broker.subscribe("tavrin/test/availability", 1),
              "tavrin/test/availability offline\n");
}

// A publisher that dies without a word: the broker sends its last will.
TEST(MqttPublisher, ADeadPublishersWillSaysOffline) {
    Broker broker;
    // The child holds the publisher and the parent keeps the broker, so the publisher can be
    // killed without ending the test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MqttPublisher publisher(settingsFor(broker));
        std::string error;
        // _exit runs no destructors and no GoogleTest code in the child; its normal exit is what
        // the parent tells apart from the kill.
        if (!publisher.start(error) || !waitConnected(publisher))
            ::_exit(1);
        // SIGKILL lets no destructor run, so no MQTT disconnect is sent and the broker sees only a
        // lost connection.
        std::this_thread::sleep_for(300ms); // "online" is out
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the publisher did not connect";
    // The subscriber comes after the kill and takes one message, so the will must have replaced
    // the retained "online".
    EXPECT_EQ(broker.subscribe("tavrin/test/availability", 1),
              "tavrin/test/availability offline\n");
}

TEST(ReadingJson, OneObjectWithTheReadingAndTheTotals) {
    BenchSnapshot bench;
    bench.supply = "lab \"7\"";
    bench.port = "/dev/ttyUSB0";
    // Without a reading the time, measured values, mode and output are left out, while link state
    // and totals stay.
    EXPECT_EQ(readingJson(bench), "{\"supply\":\"lab \\\"7\\\"\",\"port\":\"/dev/ttyUSB0\","
                                  "\"link\":false,\"energy_Wh\":0,\"charge_Ah\":0}");
    bench.linkUp = true;
    Reading reading;
    // 1714564987 s is 43387 s past midnight UTC on 2024-05-01, that is 12:03:07, plus 123 ms.
    reading.wallTime = WallTime(std::chrono::milliseconds(1714564987123));
    reading.volts = 12.0;
    reading.amps = 2.1;
    reading.watts = 25.2;
    reading.mode = SupplyMode::ConstantCurrent;
    bench.last = reading;
    // The totals are divided by 3600: 5400 J is 1.5 Wh and 720 C is 0.2 Ah.
    bench.energyJoules = 5400.0;
    bench.chargeCoulombs = 720.0;
    EXPECT_EQ(readingJson(bench),
              "{\"supply\":\"lab \\\"7\\\"\",\"port\":\"/dev/ttyUSB0\",\"link\":true,"
              "\"time\":\"2024-05-01T12:03:07.123+00:00\",\"volts\":12,\"amps\":2.1,"
              "\"watts\":25.2,\"mode\":\"CC\",\"output\":true,\"energy_Wh\":1.5,"
              "\"charge_Ah\":0.2}");
    EXPECT_EQ(jsonString(std::string("a\nb\x01", 4)), "\"a\\u000ab\\u0001\"");
}

} // namespace
