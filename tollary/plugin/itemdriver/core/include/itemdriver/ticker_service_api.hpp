#pragma once

// How the itemdriver drives an outside ticker service, and how the
// service's feedback comes back. The scrolling-ticker player holds one
// ticker_service_api (the socket client or the test variant, chosen by
// make_ticker_control) and hands it, weakly, its ticker_event_interface.
// The operations mirror the commands of the scrollwire line protocol; the
// slot order is part of the interface. Engine thread only.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The receiver of a ticker client's feedback and connection changes. The
// client calls it only from tasks of the engine's main task serializer.
class ticker_event_interface {
public:
    // kind "run" or "group_at_end_marker" (text: the group name), or
    // "event" (text: "priority_size " and the number).
    virtual void process_feedback(std::string const& kind, std::string const& text) = 0;
    virtual void connection_lost() {}
    virtual void connection_made() {}
    // Asked once, when the client is built.
    virtual std::string ticker_name() = 0;
    virtual std::string output_channel() = 0;
    virtual ~ticker_event_interface();
};

class ticker_service_api {
public:
    virtual ~ticker_service_api();

    // "*" AddTicker with the client's ticker name; the text is not sent.
    virtual void AddTicker(std::string const& text) = 0;
    virtual void SetNextGroup(std::string const& group) = 0;
    virtual void AddGroupAfterGroup(std::string const& after, std::string const& group) = 0;
    // The scrolling-ticker player sends every element through this one.
    virtual void AddGroupToRunOncePriorityQueue(std::string const&) {}
    virtual void AddGroupFromText(std::string const& t1, std::string const& t2, std::string const& t3,
                                  std::string const& t4, std::string const& t5, std::string const& t6,
                                  std::string const& t7, std::int32_t n, std::string const& t8,
                                  std::string const& t9) = 0;
    virtual void Flush() = 0;
    virtual void AddGroupAfterCurrent(std::string const& group) = 0;
    virtual void ClearAll() = 0;
    virtual void DeleteGroupWhenInactive(std::string const& group) = 0;
    virtual void AddTTLGroupFromText(std::string const& t1, std::string const& t2, std::string const& t3,
                                     std::string const& t4, std::string const& t5, std::string const& t6,
                                     std::string const& t7, std::int32_t n, std::string const& t8,
                                     std::string const& t9, std::int32_t m) = 0;
    virtual void AddPriorityGroup(std::string const& group) = 0;
    virtual void SetIcons(std::map<std::string, std::pair<std::string, std::string>> const& icons) = 0;
    virtual void SetDesigns(std::map<std::string, std::string> const& designs) = 0;
    // Group names in ticker order, as far as the client follows them.
    virtual std::list<std::string>& groups() = 0;
    // Takes the host over and starts connecting, in the background when
    // `asynchronous`, else waiting for the outcome. Always true.
    virtual bool connect(std::string const& host, bool asynchronous) = 0;
    // Ends the connection; no new attempt follows. The owner calls it
    // before it lets the client go.
    virtual void close() = 0;
    virtual bool is_connected() = 0;
    virtual bool Jump(std::string const& group) = 0;
    virtual void set_loop(std::string const&) {}
    virtual void pause_ticker() {}
    virtual void continue_ticker() {}
    // Lines a socket client in mode "test" recorded instead of sending.
    virtual std::vector<std::string> sent_texts() = 0;
    virtual void clear_sent_texts() = 0;
};
