#include "plateviewd/mqtt.h"

#include "plateviewd/form.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace plateviewd {
namespace {

constexpr int keepaliveseconds = 30;     // the broker gives the last will after 1.5 times this of silence
constexpr std::chrono::seconds firstpause{1};     // before connecting again, doubling up to
constexpr std::chrono::seconds longestpause{60};
constexpr int loopmilliseconds = 500;            // the longest wait of a turn of the network loop, so a stop is seen
constexpr std::chrono::seconds ackwait{10};      // for a PUBACK before the delivery counts as failed
constexpr std::chrono::seconds offlinewait{2};   // for the "offline" status to be acknowledged at a stop
constexpr int qos = 1;
constexpr const char* online = "online";
constexpr const char* offline = "offline";

// The payload with the crop as base64 in "crop_jpeg", when there is one.
std::string withcrop(const std::string& payload, const std::string& crop)
{
    const std::string::size_type end = payload.rfind('}');
    if (crop.empty() || end == std::string::npos)
        return payload;
    return payload.substr(0, end) + ",\"crop_jpeg\":\"" + encodebase64(crop) + "\"}";
}

class broker final : public peer {
public:
    broker(const mqttsettings& given, std::function<void()> reachable)
        : chosen(given), statustopic(given.prefix + "/status"), onconnect(std::move(reachable))
    {
        static std::once_flag started;
        std::call_once(started, [] { mosquitto_lib_init(); });
        client = mosquitto_new(chosen.clientid.c_str(), true, this);
        if (!client)
            throw std::runtime_error("cannot make an MQTT client");
        if (!chosen.username.empty())
            mosquitto_username_pw_set(client, chosen.username.c_str(),
                                      chosen.password.empty() ? nullptr : chosen.password.c_str());
        mosquitto_will_set(client, statustopic.c_str(), static_cast<int>(std::strlen(offline)), offline, qos, true);
        mosquitto_connect_callback_set(client, connected);
        mosquitto_disconnect_callback_set(client, disconnected);
        mosquitto_publish_callback_set(client, published);
        // Published from the delivering thread while the loop runs on its own.
        mosquitto_threaded_set(client, true);
        looping = std::thread([this] { loop(); });
    }

    ~broker() override
    {
        {
            std::unique_lock<std::mutex> lock(guard);
            if (isconnected) {
                mosquitto_publish(client, &offlinemid, statustopic.c_str(), static_cast<int>(std::strlen(offline)),
                                  offline, qos, true);
                changed.wait_for(lock, offlinewait, [&] { return offlineacked || !isconnected; });
            }
        }
        {
            const std::lock_guard<std::mutex> lock(guard);
            stopping = true;
        }
        changed.notify_all();
        mosquitto_disconnect(client);
        looping.join();
        mosquitto_destroy(client);
    }

    std::string name() const override { return "mqtt"; }
    bool takescrops() const override { return chosen.crop; }

    bool deliver(const outgoing& event, std::string& problem) override
    {
        std::unique_lock<std::mutex> lock(guard);
        // An event published before and not yet acknowledged is resent by
        // libmosquitto itself after a reconnection: it is waited for, not
        // published again.
        if (!pending || pending->event != event.id) {
            if (!isconnected) {
                problem = "not connected to the broker " + chosen.host + ":" + std::to_string(chosen.port) +
                          (refusal.empty() ? "" : " (" + refusal + ")");
                return false;
            }
            const std::string topic = chosen.prefix + "/" + event.camera + "/plate";
            const std::string payload = withcrop(event.payload, event.crop);
            int mid = 0;
            const int result = mosquitto_publish(client, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                                 payload.data(), qos, false);
            if (result != MOSQ_ERR_SUCCESS) {
                problem = std::string("cannot publish: ") + mosquitto_strerror(result);
                return false;
            }
            pending = inflight{event.id, mid, false};
        }
        changed.wait_for(lock, ackwait, [&] { return pending->acked || cancelled || !isconnected; });
        if (pending->acked) {
            pending.reset();
            return true;
        }
        problem = isconnected ? "the broker did not acknowledge it" : "the broker went away before acknowledging it";
        return false;
    }

    void cancel() override
    {
        {
            const std::lock_guard<std::mutex> lock(guard);
            cancelled = true;
        }
        changed.notify_all();
    }

private:
    // Connects, runs the connection until it fails, and connects again after
    // a pause that doubles while the broker stays away, also when it is away
    // from the start (libmosquitto's own loop reconnects only a connection
    // that was once made).
    void loop()
    {
        std::chrono::seconds pause = firstpause;
        while (!stopped()) {
            if (mosquitto_connect_async(client, chosen.host.c_str(), chosen.port, keepaliveseconds) ==
                MOSQ_ERR_SUCCESS) {
                while (!stopped() && mosquitto_loop(client, loopmilliseconds, 1) == MOSQ_ERR_SUCCESS)
                    if (reachednow())
                        pause = firstpause;
            }
            std::unique_lock<std::mutex> lock(guard);
            isconnected = false;
            changed.notify_all();
            changed.wait_for(lock, pause, [&] { return stopping; });
            pause = std::min(pause * 2, longestpause);
        }
    }

    bool stopped()
    {
        const std::lock_guard<std::mutex> lock(guard);
        return stopping;
    }

    bool reachednow()
    {
        const std::lock_guard<std::mutex> lock(guard);
        return isconnected;
    }

    static broker& of(void* self) { return *static_cast<broker*>(self); }

    static void connected(mosquitto* client, void* self, int code)
    {
        broker& b = of(self);
        {
            const std::lock_guard<std::mutex> lock(b.guard);
            b.isconnected = code == 0;
            b.refusal = code == 0 ? "" : mosquitto_connack_string(code);
        }
        if (code != 0)
            return;
        mosquitto_publish(client, nullptr, b.statustopic.c_str(), static_cast<int>(std::strlen(online)), online, qos,
                          true);
        b.onconnect();
    }

    static void disconnected(mosquitto*, void* self, int)
    {
        broker& b = of(self);
        {
            const std::lock_guard<std::mutex> lock(b.guard);
            b.isconnected = false;
        }
        b.changed.notify_all();
    }

    static void published(mosquitto*, void* self, int mid)
    {
        broker& b = of(self);
        {
            const std::lock_guard<std::mutex> lock(b.guard);
            if (b.pending && b.pending->mid == mid)
                b.pending->acked = true;
            if (b.offlinemid == mid)
                b.offlineacked = true;
        }
        b.changed.notify_all();
    }

    struct inflight {
        std::int64_t event;
        int mid;  // libmosquitto's message id
        bool acked;
    };

    const mqttsettings chosen;
    const std::string statustopic;
    const std::function<void()> onconnect;
    mosquitto* client = nullptr;
    std::mutex guard;
    std::condition_variable changed;
    bool isconnected = false;
    std::string refusal;  // the broker's reason for refusing the last connection
    std::optional<inflight> pending;
    bool cancelled = false;
    bool stopping = false;
    std::thread looping;
    int offlinemid = -1;
    bool offlineacked = false;
};

}  // namespace

std::unique_ptr<peer> mqttpeer(const mqttsettings& chosen, std::function<void()> reachable)
{
    return std::make_unique<broker>(chosen, std::move(reachable));
}

}  // namespace plateviewd
