/*
 * Posts events to a webhook through a cpp-httplib client that each peer keeps for its lifetime.
 * deliver() sends the payload alone or in a form with its crop, and turns the answer into success
 * or a problem text. cancel() sets a flag that deliver() reads before it sends, and stops the
 * client to end a request under way.
 */
#include "plateviewd/webhooks.h"

#include "plateviewd/form.h"

#include <httplib.h>

#include <atomic>

namespace plateviewd {
namespace {

constexpr int connectseconds = 10;   // the longest wait for the connection
constexpr int exchangeseconds = 30;  // for each read or write of the request and its answer

class webhook final : public peer {
public:
    // The url must be one that parseaddress() accepts. Members are initialised in the order they
    // are declared, so `address` must stay declared before `client`, which is built from it.
    explicit webhook(const webhooksettings& given)
        : chosen(given), address(*parseaddress(given.url)),
          client(origin(address))
    {
        client.set_connection_timeout(connectseconds);
        client.set_read_timeout(exchangeseconds);
        client.set_write_timeout(exchangeseconds);
        for (const auto& [key, value] : chosen.headers)
            headers.emplace(key, value);
    }

    std::string name() const override { return "webhook:" + chosen.name; }
    bool takescrops() const override { return chosen.crop; }

    bool deliver(const outgoing& event, std::string& problem) override
    {
        // `problem` is left as it was here: a cancelled delivery is no fault of the receiver.
        if (cancelled)
            return false;
        httplib::Result answer = chosen.crop ? client.Post(address.path, headers, form(event))
                                             : client.Post(address.path, headers, event.payload, "application/json");
        if (answer && answer->status >= 200 && answer->status < 300)
            return true;
        // An empty result means that no answer came, and the client's error says why; an answer of
        // 500 gives "HTTP 500".
        problem = answer ? "HTTP " + std::to_string(answer->status) : httplib::to_string(answer.error());
        return false;
    }

    void cancel() override
    {
        // Set before the stop, so that a deliver() that begins afterwards returns without posting.
        cancelled = true;
        client.stop();
    }

private:
    // The event, and its crop when one was stored.
    static httplib::MultipartFormDataItems form(const outgoing& event)
    {
        httplib::MultipartFormDataItems items{{"event", event.payload, "", "application/json"}};
        // Without a stored crop the form is still sent, with "event" alone. The crop of event 7 is
        // named "7.jpg".
        if (!event.crop.empty())
            items.push_back({"crop", event.crop, std::to_string(event.id) + ".jpg", "image/jpeg"});
        return items;
    }

    const webhooksettings chosen;
    const webaddress address;  // checked as the settings were read
    httplib::Client client;
    httplib::Headers headers;
    std::atomic<bool> cancelled{false};
};

}  // namespace

std::unique_ptr<peer> webhookpeer(const webhooksettings& chosen)
{
    return std::make_unique<webhook>(chosen);
}

}  // namespace plateviewd
