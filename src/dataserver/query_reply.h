// The reply frame of a K-line query, written around an answer encoded once.
//
// The answer to a query (PProtocol::QueryRsp) is the same for every client
// that asks for the same series and range, but for the two fields that echo
// the asker (seq and user_token, tags 0 and 1); the envelope around it echoes
// the request's id, servant and function. EncodeAnswer encodes everything
// else once; WriteAnswerReply writes the envelope and the two echoed fields
// around those bytes straight into the reply buffer, so the answer's bytes
// are copied once per reply. The frame is byte for byte the one
// envelope::Packet::encode writes for that reply (version 3, the request's
// id, servant and function, the structure under "rsp", nothing else).
//
// Threads: any thread. An EncodedAnswer never changes once made, so replies
// on many threads may share one. WriteAnswerReply keeps its small scratch
// buffers per thread and reuses them.
//
// Errors: WriteAnswerReply throws std::runtime_error with the envelope's own
// texts, "ServantName must not be empty" and "FuncName must not be empty",
// when the request cannot be answered under its names, and
// std::length_error for a frame of 4 GiB or more.
#pragma once

#include <memory>
#include <string>

#include "dataserver/reply_buffer.h"
#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_pprotocol.h"

namespace vqterm {

// A query's answer as encoded bytes: the reply structure's fields after seq
// and user_token and the structure's end byte (answer_size bytes), then the
// envelope's fields after its attributes, which are the same in every reply.
struct EncodedAnswer {
  std::string bytes;
  std::size_t answer_size = 0;
};

// Encodes `rsp` but for its seq and user_token.
std::shared_ptr<const EncodedAnswer> EncodeAnswer(const PProtocol::QueryRsp& rsp);

// Writes into `reply` the reply frame to `request` whose "rsp" holds the
// answer with the given seq and user_token.
void WriteAnswerReply(const envelope::Packet& request, int seq, const std::string& user_token,
                      const EncodedAnswer& answer, ReplyBuffer& reply);

}  // namespace vqterm
