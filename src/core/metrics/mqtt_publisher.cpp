/*
 * Keeps one MQTT client connected and sends a bench's readings through it. The owner installs its
 * handlers, then calls start(), which prepares the client, its will and the network thread. From
 * there the callbacks on that thread run the session: an accepted connection sends the retained
 * messages and "online", renews the command subscription and raises m_connected, which
 * publishReading() tests on the caller's thread. The flags shared between the threads are atomics;
 * the handlers are plain members, so they must be in place before start(). The destructor
 * announces "offline", disconnects, joins the thread and frees the client, in that order.
 */
#include "core/metrics/mqtt_publisher.h"

#include <mosquitto.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kQosReading = 0;
// At least once: the broker acknowledges each message, and the wait in the destructor relies on
// that acknowledgement.
constexpr int kQosAvailability = 1;
// How long the stop waits for "offline" to leave before it disconnects.
constexpr int kStopFlushMs = 1000;

// The library's global set-up is not thread-safe, so all publishers in the process share one
// guarded call.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

MqttPublisher::MqttPublisher(MqttSettings settings) : m_settings(std::move(settings)) {}

MqttPublisher::~MqttPublisher() {
    // There is no client when start() was not called or could not create one.
    if (m_client == nullptr)
        return;
    // A requested disconnect makes the broker discard the will, so "offline" has to be published
    // explicitly here.
    if (m_connected.load()) {
        int id = 0;
        const std::string topic = availabilityTopic();
        if (mosquitto_publish(m_client, &id, topic.c_str(), static_cast<int>(std::strlen(kOffline)),
                              kOffline, kQosAvailability, true) == MOSQ_ERR_SUCCESS) {
            m_offlineId = id;
            // The network thread sends it; the disconnect below must not overtake it.
            for (int waited = 0;
                 waited < kStopFlushMs && !m_offlineSent.load() && m_lastAcknowledged.load() != id;
                 waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Stopping the loop without force waits for the thread to end, which takes a disconnect first;
    // the client may be destroyed only after that.
    mosquitto_disconnect(m_client);
    if (m_loopStarted)
        mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
}

bool MqttPublisher::start(std::string& error) {
    initialiseLibrary();
    // The library accepts a null id only together with the clean session asked for here. `this`
    // comes back as `self` in the callbacks.
    m_client = mosquitto_new(m_settings.clientId.empty() ? nullptr : m_settings.clientId.c_str(),
                             true, this);
    if (m_client == nullptr) {
        error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(m_client, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(m_client, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(m_client, &MqttPublisher::onPublish);
    if (m_commands)
        mosquitto_message_callback_set(m_client, &MqttPublisher::onMessage);
    // The wait between attempts grows from 1 second to at most 30, so a broker that is away for
    // long is not flooded.
    mosquitto_reconnect_delay_set(m_client, 1, 30, true);
    const std::string topic = availabilityTopic();
    // The will travels inside the connect request, so it has to be set before connecting.
    int rc = mosquitto_will_set(m_client, topic.c_str(), static_cast<int>(std::strlen(kOffline)),
                                kOffline, kQosAvailability, true);
    if (rc == MOSQ_ERR_SUCCESS && !m_settings.username.empty())
        rc = mosquitto_username_pw_set(m_client, m_settings.username.c_str(),
                                       m_settings.password.empty() ? nullptr
                                                                   : m_settings.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_start(m_client);
    m_loopStarted = rc == MOSQ_ERR_SUCCESS;
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_async(m_client, m_settings.host.c_str(), m_settings.port,
                                     m_settings.keepAliveSeconds);
    // A broker that is not there yet is retried by the network thread.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_CONN_REFUSED &&
        rc != MOSQ_ERR_NO_CONN) {
        error = std::string("MQTT: ") + mosquitto_strerror(rc);
        return false;
    }
    // True means that the attempts are under way, not that a broker has answered: connected() or
    // the watch tells that.
    return true;
}

bool MqttPublisher::publishReading(const std::string& json) {
    if (m_client == nullptr || !m_connected.load())
        return false;
    const std::string topic = readingTopic();
    const int rc =
        mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(json.size()),
                          json.data(), kQosReading, false);
    // Success means that the library took the message; at this quality of service no
    // acknowledgement from the broker follows.
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttPublisher::onConnect(mosquitto* client, void* self, int result) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    if (result != 0)
        return;
    for (const DiscoveryMessage& message : publisher->m_retainedAtConnect)
        mosquitto_publish(client, nullptr, message.topic.c_str(),
                          static_cast<int>(message.payload.size()), message.payload.data(),
                          kQosAvailability, true);
    const std::string topic = publisher->availabilityTopic();
    mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(std::strlen(kOnline)),
                      kOnline, kQosAvailability, true);
    // A clean session forgets subscriptions: they are made again at every connection.
    if (publisher->m_commands) {
        const std::string filter = publisher->commandFilter();
        mosquitto_subscribe(client, nullptr, filter.c_str(), kQosAvailability);
    }
    // Raised after "online" is queued, so that readings follow it, and before the watch runs, so
    // that connected() already agrees with what the watch is told.
    publisher->m_connected = true;
    if (publisher->m_watch)
        publisher->m_watch(true);
}

void MqttPublisher::onMessage(mosquitto*, void* self, const struct mosquitto_message* message) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    if (message == nullptr || message->topic == nullptr || message->payloadlen < 0 ||
        static_cast<std::size_t>(message->payloadlen) > kMaxCommandPayload)
        return;
    const std::string topic = message->topic;
    const std::string prefix = publisher->m_settings.topicPrefix + "/set/";
    // The prefix must match at position 0: with the prefix "tavrin/bench-1", the topic
    // "tavrin/bench-1/set/voltage" leaves "voltage" for the handler.
    if (topic.rfind(prefix, 0) != 0)
        return;
    const std::string what = topic.substr(prefix.size());
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    publisher->m_commands(what, payload, message->retain);
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    publisher->m_connected = false;
    if (publisher->m_watch)
        publisher->m_watch(false);
}

void MqttPublisher::onPublish(mosquitto*, void* self, int id) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    // The offline message may be acknowledged before its id is known here: the last id seen
    // tells that case.
    publisher->m_lastAcknowledged = id;
    // m_offlineId is -1 until the stop and message ids are positive, so acknowledgements of
    // earlier messages do not match.
    if (id == publisher->m_offlineId.load())
        publisher->m_offlineSent = true;
}
