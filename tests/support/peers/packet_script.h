// PacketScript: answers the frames a peer receives by the servant and the
// function of the envelope each one carries. Give Handler() to a FrameServer
// or a PipeReplyPeer; each entry's answer returns the PeerAction to take
// (reply envelopes, a delay, a write style, silence, a close).
//
// A frame that does not decode as an envelope is counted and answered with
// silence; so is a request for which no entry and no fallback exist.
//
// Threads: answers run on the server's threads (a PipeReplyPeer runs several
// at once, so an answer must be safe to call concurrently); every member may
// be called from any thread. Copies share one script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/frame_server.h"
#include "wire/BaseStreamO.h"

namespace vqtest {

class PacketScript {
 public:
  using Answer = std::function<PeerAction(envelope::Packet& request)>;

  PacketScript();

  // Answers requests of this servant and function with answer.
  void On(const std::string& servant, const std::string& func, Answer answer);
  // Answers every request that no entry matches.
  void Otherwise(Answer answer);

  // The frame handler for a server.
  std::function<PeerAction(const std::string& frame)> Handler() const;

  // "servant/function" of every decoded request, in arrival order.
  std::vector<std::string> Calls() const;
  // Every decoded request, in arrival order.
  std::vector<envelope::Packet> Requests() const;
  // Frames that did not decode.
  std::size_t Undecodable() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// Encodes an envelope as a frame.
std::string EncodeFrame(envelope::Packet& packet);

// Decodes one frame into `packet` (a fresh one); false when it does not decode.
bool DecodeFrame(const std::string& frame, envelope::Packet& packet);

// The dates of the bars in a K-line reply frame (its "rsp"); nothing when no
// frame came, it does not decode or it carries no "rsp".
std::optional<std::vector<std::int64_t>> ReplyBarDates(const std::optional<std::string>& frame);

// The reply envelope to request: its request id, servant and function, with
// the result code under the empty attribute name.
envelope::Packet ReplyTo(const envelope::Packet& request, int code = 0);

// Makes script answer the data server's "kline"/"getKLineByDate" with one
// bar for every number from the request's begin date to its end date (each
// bar's date that number), as a relay's cache test needs.
void ServeOneBarPerDate(PacketScript& script);

// One reply frame to request carrying rsp under "rsp".
template <typename Rsp>
PeerAction ReplyWith(const envelope::Packet& request, const Rsp& rsp, int code = 0) {
  envelope::Packet reply = ReplyTo(request, code);
  reply.put("rsp", rsp);
  return PeerAction::Reply(EncodeFrame(reply));
}

}  // namespace vqtest
