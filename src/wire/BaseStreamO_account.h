// Account and login messages of the servant "account", function "doLogin":
// the request BEC::LoginReq (under "req"), the reply BEC::LoginRsp (under
// "rsp") and the account records nested in them.
//
// The kit fills only enum3 and two fields of accountInfo of the request
// (set_token), and keeps accountTicket.ticket and accountInfo.string23 of a
// reply; every other field is the server's and is carried unchanged under a
// name made of its type and tag.
//
// Required on reading: tags 0 and 1 of UserInfo and tag 0 of VerifyCode; a
// structure nesting them fails to read when a nested body lacks them. Every
// other field is optional. The fields named enum<tag> are enumerations of the
// server: they travel as int and an absent one reads as its default; enum3
// and enum2 are left alone by resetDefault, enum12 is reset to 0.
//
// Plain values: copyable and movable; one thread at a time. Reading throws
// std::runtime_error on malformed input (see BaseStreamO_input.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wire/BaseStreamO_decl.h"

namespace BEC {

struct UserInfo : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                   \
  F(0, bytes0, Required, {}, Orvex::protocol::Bytes)   \
  F(1, string1, Required, {}, std::string)             \
  F(2, string2, Optional, {}, std::string)             \
  F(3, string3, Optional, {}, std::string)             \
  F(4, string4, Optional, {}, std::string)             \
  F(5, uint5, Optional, 0, unsigned int)               \
  F(6, map6, Optional, {}, std::map<int, std::string>) \
  F(7, string7, Optional, {}, std::string)             \
  F(8, int8, Optional, 0, int)                         \
  F(9, bool9, Optional, true, bool)
  VQ_MESSAGE_FIELDS(UserInfo, VQ_FIELDS)
#undef VQ_FIELDS
};

struct QzMemberInfo : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                     \
  F(0, int0, Optional, 0, int)           \
  F(1, long1, Optional, 0, std::int64_t) \
  F(2, long2, Optional, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(QzMemberInfo, VQ_FIELDS)
#undef VQ_FIELDS
};

// The user's account record. set_token fills userName and encryptedPassword
// (the password enciphered with DES); a login reply's string23 is kept.
struct AccountInfo : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                              \
  F(0, uint0, Optional, 0, unsigned int)                          \
  F(1, string1, Optional, {}, std::string)                        \
  F(2, encryptedPassword, Optional, {}, Orvex::protocol::Bytes)   \
  F(3, bytes3, Optional, {}, Orvex::protocol::Bytes)              \
  F(4, bytes4, Optional, {}, Orvex::protocol::Bytes)              \
  F(5, userName, Optional, {}, std::string)                       \
  F(6, string6, Optional, {}, std::string)                        \
  F(7, int7, Optional, 0, int)                                    \
  F(8, string8, Optional, {}, std::string)                        \
  F(9, string9, Optional, {}, std::string)                        \
  F(10, string10, Optional, {}, std::string)                      \
  F(11, string11, Optional, {}, std::string)                      \
  F(12, enum12, Optional | AbsentToDefault, 0, int)               \
  F(13, memberInfo, Optional, {}, QzMemberInfo)                   \
  F(14, string14, Optional, {}, std::string)                      \
  F(15, string15, Optional, {}, std::string)                      \
  F(16, long16, Optional, 0, std::int64_t)                        \
  F(17, string17, Optional, {}, std::string)                      \
  F(18, int18, Optional, 0, int)                                  \
  F(19, string19, Optional, {}, std::string)                      \
  F(20, string20, Optional, {}, std::string)                      \
  F(21, string21, Optional, {}, std::string)                      \
  F(22, string22, Optional, {}, std::string)                      \
  F(23, string23, Optional, {}, std::string)                      \
  F(24, map24, Optional, {}, std::map<std::string, std::int64_t>) \
  F(25, string25, Optional, {}, std::string)                      \
  F(26, map26, Optional, {}, std::map<std::string, std::string>)  \
  F(27, int27, Optional, 0, int)                                  \
  F(28, map28, Optional, {}, std::map<std::string, int>)
  VQ_MESSAGE_FIELDS(AccountInfo, VQ_FIELDS)
#undef VQ_FIELDS
};

struct VerifyCode : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                       \
  F(0, short0, Required, 0, short)         \
  F(1, string1, Optional, {}, std::string) \
  F(2, string2, Optional, {}, std::string) \
  F(3, string3, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(VerifyCode, VQ_FIELDS)
#undef VQ_FIELDS
};

// ticket: a Base64 text, kept decoded when a login reply arrives.
struct AccountTicket : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                 \
  F(0, ticket, Optional, {}, Orvex::protocol::Bytes) \
  F(1, string1, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(AccountTicket, VQ_FIELDS)
#undef VQ_FIELDS
};

struct ThirdLoginInfo : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                            \
  F(0, string0, Optional, {}, std::string)                      \
  F(1, string1, Optional, {}, std::string)                      \
  F(2, enum2, Optional | KeepOnReset | AbsentToDefault, 1, int) \
  F(3, map3, Optional, {}, std::map<std::string, std::string>)
  VQ_MESSAGE_FIELDS(ThirdLoginInfo, VQ_FIELDS)
#undef VQ_FIELDS
};

// The login request; set_token sets enum3 to 2 and fills accountInfo.
struct LoginReq : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                            \
  F(0, userInfo, Optional, {}, UserInfo)                        \
  F(1, accountInfo, Optional, {}, AccountInfo)                  \
  F(2, verifyCode, Optional, {}, VerifyCode)                    \
  F(3, enum3, Optional | KeepOnReset | AbsentToDefault, 1, int) \
  F(4, thirdLoginInfo, Optional, {}, ThirdLoginInfo)            \
  F(5, bytes5, Optional, {}, Orvex::protocol::Bytes)            \
  F(6, string6, Optional, {}, std::string)                      \
  F(7, int7, Optional, 0, int)                                  \
  F(8, bool8, Optional, true, bool)
  VQ_MESSAGE_FIELDS(LoginReq, VQ_FIELDS)
#undef VQ_FIELDS
};

struct LoginRsp : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                           \
  F(0, accountTicket, Optional, {}, AccountTicket)             \
  F(1, verifyCode, Optional, {}, VerifyCode)                   \
  F(2, accountInfo, Optional, {}, AccountInfo)                 \
  F(3, thirdLogins, Optional, {}, std::vector<ThirdLoginInfo>) \
  F(4, int4, Optional, 0, int)
  VQ_MESSAGE_FIELDS(LoginRsp, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace BEC
