// Orvex::protocol, the kit's tagged binary serialization, with the request
// envelope and the message catalogue. Header-only; include this file.
//
// - BaseStreamO_buffer.h:   read views and growable write buffers
// - BaseStreamO_message.h:  Message, vqbase::StructBase, type traits
// - BaseStreamO_output.h:   BaseOutputStream, the field writer
// - BaseStreamO_input.h:    BaseInputStream, the field reader
//   (its parts: BaseStreamO_cursor.h, _fields.h, _lists.h, _wideentry.h)
// - BaseStreamO_size.h:     EncodedSize, what the writer writes for a value
// - BaseStreamO_decl.h:     VQ_MESSAGE_FIELDS, how a structure declares its
//                           fields once; ForEachField
// - BaseStreamO_envelope.h: vqbase::RequestPacket, envelope::Attribute,
//                           envelope::Packet
// - BaseStreamO_routing.h:  BEC::RequestDetail, BEC::ResponseDetail
// - BaseStreamO_names.h:    servant and function name constants
// - BaseStreamO_enums.h:    market and bar-frequency enumerations
// - BaseStreamO_<service>.h: the catalogue of message structures
//
// Threads: no locks anywhere; every object is used by one thread at a time.
// Errors: decoding throws std::runtime_error with fixed texts.
#pragma once

#include "wire/BaseStreamO_account.h"
#include "wire/BaseStreamO_backresult.h"
#include "wire/BaseStreamO_buffer.h"
#include "wire/BaseStreamO_decl.h"
#include "wire/BaseStreamO_enums.h"
#include "wire/BaseStreamO_envelope.h"
#include "wire/BaseStreamO_fina.h"
#include "wire/BaseStreamO_input.h"
#include "wire/BaseStreamO_message.h"
#include "wire/BaseStreamO_names.h"
#include "wire/BaseStreamO_output.h"
#include "wire/BaseStreamO_pprotocol.h"
#include "wire/BaseStreamO_quote.h"
#include "wire/BaseStreamO_routing.h"
#include "wire/BaseStreamO_size.h"
#include "wire/BaseStreamO_subscribe.h"
