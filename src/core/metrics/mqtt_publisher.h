#pragma once

#include "core/metrics/mqtt_discovery.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct mosquitto;

// Where and as whom readings are published.
struct MqttSettings {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string topicPrefix;   // "tavrin/bench-1": readings go to <prefix>/reading
    std::string clientId;      // empty: the broker's own
    std::string username;      // empty: none
    std::string password;      // from a file or the environment; never logged
    int keepAliveSeconds = 10; // 5 at least, as the client library asks
};

// Publishes a bench's readings to an MQTT broker, with its availability as a retained
// "<prefix>/availability": "online" once connected, and "offline" both when the publisher stops
// and, as the broker's last will, when the process dies or the connection is lost. The client's
// own network thread connects, reconnects after a lost connection and sends; publishing never
// waits for the broker, and a reading published while the broker is away is dropped (the next
// one follows at the next poll).
class MqttPublisher {
public:
    static constexpr const char* kOnline = "online";
    static constexpr const char* kOffline = "offline";

    // A command received on "<prefix>/set/<what>": `what` is the last level ("voltage"), the
    // payload at most kMaxCommandPayload bytes (a longer one is dropped unseen), `retained` when
    // the broker kept it from before (which the receiver should not act on: it would be carried
    // out again at every reconnection). Called on the client's network thread.
    using CommandHandler =
        std::function<void(const std::string& what, const std::string& payload, bool retained)>;
    static constexpr std::size_t kMaxCommandPayload = 64;

    explicit MqttPublisher(MqttSettings settings);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts connecting; false, with `error` saying why, when the client cannot be set up (an
    // unknown host is reported later, as the connection keeps being retried).
    bool start(std::string& error);
    // A reading's payload (see readingJson) to <prefix>/reading. False when not connected.
    bool publishReading(const std::string& json);
    bool connected() const { return m_connected.load(); }
    // Before start(): subscribes to "<prefix>/set/+" at every connection and hands each command
    // to `handler`. Without it nothing is subscribed to.
    void setCommandHandler(CommandHandler handler) { m_commands = std::move(handler); }
    // Before start(): told of every connection made (true) and lost (false), on the client's
    // network thread, so that an owner can show it without asking.
    void setConnectionWatch(std::function<void(bool connected)> watch) {
        m_watch = std::move(watch);
    }

    // Before start(): messages published retained at every connection, ahead of "online" (the
    // discovery configs, which a broker that restarted without its store has forgotten).
    void setRetainedAtConnect(std::vector<DiscoveryMessage> messages) {
        m_retainedAtConnect = std::move(messages);
    }

    std::string availabilityTopic() const { return m_settings.topicPrefix + "/availability"; }
    std::string readingTopic() const { return m_settings.topicPrefix + "/reading"; }
    std::string commandFilter() const { return m_settings.topicPrefix + "/set/+"; }

private:
    static void onConnect(mosquitto* client, void* self, int result);
    static void onDisconnect(mosquitto* client, void* self, int result);
    static void onPublish(mosquitto* client, void* self, int id);
    static void onMessage(mosquitto* client, void* self, const struct mosquitto_message* message);

    MqttSettings m_settings;
    CommandHandler m_commands;
    std::function<void(bool)> m_watch;
    std::vector<DiscoveryMessage> m_retainedAtConnect;
    mosquitto* m_client = nullptr;
    bool m_loopStarted = false;
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_offlineId{-1};
    std::atomic<bool> m_offlineSent{false};
    std::atomic<int> m_lastAcknowledged{-1};
};
