// The reply buffer of the kit's reply server (pipeprotocol/reply_server.h),
// where every handler of the local data server writes its reply frame.
#pragma once

#include "pipeprotocol/reply_server.h"

namespace vqterm {

using vqpipe::ReplyBuffer;
using vqpipe::StringReply;

}  // namespace vqterm
