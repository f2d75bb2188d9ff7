// The built vqserver-term as a child process: its command line, the five
// functions over its pipe, data kept across kill -9, malformed requests, and
// start-up failures that must not go unnoticed.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cutil/DirTool.h"
#include "cutil/util_time.h"
#include "local_time.h"
#include "term_process.h"

using vqtest::LocalMs;

namespace {

using vqtest::KlineReq;
using vqtest::MakeBar;
using vqtest::MakeResult;
using vqtest::ResultReq;
using vqtest::TermProcess;

// A fresh HOME of its own under the test's temporary folder.
std::string NewHome() {
  const std::string home = vqtest::TempHome() + "/" + vqtest::UniqueName("home");
  // The second argument is the folder to create the first one under; it is empty here because home
  // is already the whole path.
  BaseUtilT::DirTool::createDir(home, "");
  return home;
}

// No sanitizer found anything in the child.
void ExpectCleanRun(const TermProcess& server) {
  // Sanitizers report on standard error, most under a name ending in "Sanitizer" and the undefined
  // behaviour one with "runtime error". In a build without them this check passes with nothing to
  // find.
  const std::string err = server.Stderr();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

// Sends one request and decodes its reply. The checks are EXPECT because a fatal assertion cannot
// be used in a function that returns a value; after a failure the caller may get an Rsp with its
// default contents and goes on with it.
template <class Rsp, class Req>
Rsp Call(const std::string& url, const std::string& func, const Req& req) {
  Rsp rsp;
  const auto reply = vqtest::TermRequest(url, vqtest::RequestFrame(func, req));
  EXPECT_TRUE(reply.has_value()) << func;
  if (reply.has_value()) {
    EXPECT_TRUE(vqtest::DecodeReply(*reply, &rsp)) << func;
  }
  return rsp;
}

TEST(VqserverTerm, CommandLineForms) {
  const std::string usage = "usage: vqserver-term [--help | -h] [--token VALUE | -v VALUE]\n";
  const std::string no_token = "vqserver-term: no --token option: not serving\n" + usage;
  auto ignored = [](const std::string& argument) {
    return "vqserver-term: \"" + argument + "\" is not an option it reads; it and what follows are ignored\n";
  };
  // Reading stops at the first argument that is not an option, so order decides the outcome. With
  // "word -v ..." the token is never reached and the program ends with 0, while with "--tok x word
  // --help" the token is already read, so it serves and the help request is ignored. "--tok" is
  // taken as a shortened --token, and a "-v" without its value counts as not readable.
  struct Case {
    std::vector<std::string> args;
    int exit_status;  // -1: serves until killed
    std::vector<std::string> log_lines;
    std::string out;  // the console's standard output
    std::string err;  // and its standard error
  } cases[] = {
      {{}, 0, {"not para !! down!!!"}, "", no_token},
      {{"-h"}, 1, {"Usage:XD ", "  --help                 XD", "  --token                XD"}, usage, ""},
      {{"--help", "-v", "x"}, 1, {"Usage:XD "}, usage, ""},
      {{"word", "-v", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
       0,
       {"not para !! down!!!"},
       "",
       ignored("word") + no_token},
      {{"--port=1"}, 0, {"not para !! down!!!"}, "", ignored("--port=1") + no_token},
      {{"-v"}, 0, {"not para !! down!!!"}, "", ignored("-v") + no_token},
      {{"-v", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}, -1, {}, "", ""},
      {{"--token=6F9619FF-8B86-D011-B42D-00C04FC964FF"}, -1, {}, "", ""},
      {{"--tok", "x", "word", "--help"}, -1, {}, "", ignored("word")},
      {{"-vX"}, -1, {}, "", ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const std::string home = NewHome();
    const std::string url = vqtest::UniqueIpcAddress("cli");
    TermProcess server(c.args, url, home);
    if (c.exit_status >= 0) {
      EXPECT_EQ(server.Wait(), c.exit_status) << line;
      // A run that does not serve must end before it creates the store, so that a wrong command
      // line leaves no data folder behind.
      EXPECT_FALSE(BaseUtilT::DirTool::exist(home + "/.quillmarsh/LocalStorage/ppdb")) << line;
    } else {
      EXPECT_TRUE(server.WaitReady()) << line << server.Stderr();
      EXPECT_TRUE(BaseUtilT::DirTool::isDir(home + "/.quillmarsh/LocalStorage/ppdb")) << line;
      // A serving program does not end by itself, so it is killed before its log and output are
      // compared.
      server.Kill();
    }
    const std::string log = vqtest::TermLog(home);
    for (const std::string& expected : c.log_lines) {
      // The "]  " closes the priority field of a log line, so the expected text must stand at the
      // start of a line's text and not somewhere inside it.
      EXPECT_NE(log.find("]  " + expected), std::string::npos) << line << "\nlog:\n" << log;
    }
    EXPECT_EQ(server.Stdout(), c.out) << line;
    // Under the sanitizers their lines may follow.
    const std::string err = server.Stderr();
    // Only the beginning is compared, to leave room for what a sanitizer adds. The search after it
    // then makes sure that the program itself wrote no further message of its own.
    EXPECT_EQ(err.substr(0, c.err.size()), c.err) << line;
    EXPECT_EQ(err.find("vqserver-term:", c.err.size()), std::string::npos) << line << err;
    ExpectCleanRun(server);
  }
}

TEST(VqserverTerm, AllFiveFunctionsOverThePipeSurviveKillNine) {
  const std::string url = vqtest::UniqueIpcAddress("five");
  // The insert covers 3 to 14 February. The ten bars leave out the 8th and 9th, a weekend.
  PProtocol::QueryReq insert = KlineReq(2, "SH.600000", LocalMs("2020-02-03"), LocalMs("2020-02-14"));
  for (const char* day : {"2020-02-03", "2020-02-04", "2020-02-05", "2020-02-06", "2020-02-07", "2020-02-10",
                          "2020-02-11", "2020-02-12", "2020-02-13", "2020-02-14"}) {
    insert.bars.push_back(MakeBar("SH.600000", LocalMs(day), 10));
  }
  // Begins after the first stored day and ends after the last one, so the answer is part stored
  // and part missing.
  const PProtocol::QueryReq query = KlineReq(1, "SH.600000", LocalMs("2020-02-05"), LocalMs("2020-02-20"));
  {
    TermProcess server({"--token", "abc"}, url);
    ASSERT_TRUE(server.WaitReady()) << server.Stderr();
    EXPECT_EQ((Call<PProtocol::QueryRsp>(url, "insertkline", insert).error), 0);
    const auto rsp = Call<PProtocol::QueryRsp>(url, "qrykline", query);
    // The stored days from the 5th on are 5, 6, 7, 10, 11, 12, 13 and 14. What is left to fetch
    // starts at the 14th, where the inserted range ended, and runs to the 20th, the end of the
    // query.
    EXPECT_EQ(rsp.bars.size(), 8u);
    EXPECT_EQ(rsp.missing_begin, LocalMs("2020-02-14"));
    EXPECT_EQ(rsp.missing2_end, LocalMs("2020-02-20"));

    PProtocol::QueryReqBackResult back = ResultReq(7, "tok", "strat");
    // Both results have the same owner and strategy and differ in their finish time, so the second
    // must be added beside the first and not replace it.
    back.results = {MakeResult(111, "strat")};
    EXPECT_EQ((Call<PProtocol::QueryRspBackResult>(url, "insertback", back).code), 0);
    back.results = {MakeResult(222, "strat")};
    EXPECT_EQ((Call<PProtocol::QueryRspBackResult>(url, "insertback", back).code), 0);
    EXPECT_EQ(
        (Call<PProtocol::QueryRspBackResult>(url, "qryback", ResultReq(5, "tok", "strat")).results.size()),
        2u);
    // The finish time picks the result to delete: 111 goes and 222 stays.
    EXPECT_EQ((Call<PProtocol::QueryRspBackResult>(url, "delback", ResultReq(6, "tok", "strat", 111)).code),
              0);
    // kill -9 drops log lines still queued. A request's lines are queued
    // when its reply has gone out, so two requests' lines may reach the file
    // in either order: wait for each one's before killing.
    EXPECT_TRUE(vqtest::WaitForTermLog("insert_bar pack qry response over")) << vqtest::TermLog();
    // Two inserts were sent, so finding the text once could still leave the second one's lines in
    // the queue.
    EXPECT_TRUE(vqtest::WaitForTermLogTimes("insert_hisback", 2)) << vqtest::TermLog();
    EXPECT_TRUE(vqtest::WaitForTermLog("pack qry his response over")) << vqtest::TermLog();
    ExpectCleanRun(server);
    server.Kill();
  }
  // Same address and same default HOME: this server must listen where the killed one did and open
  // the store it never got to close.
  TermProcess again({"-v", "abc"}, url);
  ASSERT_TRUE(again.WaitReady()) << again.Stderr();
  const auto rsp = Call<PProtocol::QueryRsp>(url, "qrykline", query);
  ASSERT_EQ(rsp.bars.size(), 8u);
  // MakeBar divides the same milliseconds by 1000.0, so the two doubles are exactly equal and need
  // no tolerance.
  EXPECT_EQ(rsp.bars.front().bob, LocalMs("2020-02-05") / 1000.0);
  EXPECT_EQ(rsp.bars.back().bob, LocalMs("2020-02-14") / 1000.0);
  PProtocol::QueryReqBackResult back = ResultReq(7, "tok", "strat");
  back.results = {MakeResult(333, "strat")};
  EXPECT_EQ((Call<PProtocol::QueryRspBackResult>(url, "insertback", back).code), 0);
  const auto results = Call<PProtocol::QueryRspBackResult>(url, "qryback", ResultReq(5, "tok", "strat"));
  // 111 stays deleted, 222 was stored before the kill and 333 after it. An insert after the
  // restart must not take the place of an older result, and the results come back in the order of
  // their insertion.
  ASSERT_EQ(results.results.size(), 2u);
  EXPECT_EQ(results.results[0].finish_time, 222);
  EXPECT_EQ(results.results[1].finish_time, 333);
  // The restarted server appends to the same log: two inserts before the
  // kill, one after.
  EXPECT_TRUE(vqtest::WaitForTermLogTimes("insert_hisback", 3)) << vqtest::TermLog();
  ExpectCleanRun(again);
}

TEST(VqserverTerm, MalformedRequestsEachGetAnEmptyReplyAndServingGoesOn) {
  const std::string url = vqtest::UniqueIpcAddress("bad");
  TermProcess server({"-v", "x"}, url);
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  const PProtocol::QueryReq good = KlineReq(1, "X", LocalMs("2020-02-03"), LocalMs("2020-02-07"));
  const std::string valid = vqtest::RequestFrame("qrykline", good);

  // Builds a frame that encodes properly but whose attributes are up to `fill`, which may leave
  // out "req" or put a wrong type under it. An empty servant name is replaced because the encoder
  // would refuse it.
  auto packet_frame = [](const std::string& func, auto fill, const std::string& servant = "pp") {
    envelope::Packet packet;
    packet.setServantName(servant.empty() ? "pp" : servant);
    packet.setFuncName(func);
    fill(packet);
    std::string frame;
    packet.encode(frame);
    return frame;
  };
  // The cases go from bytes that are no frame at all to sound frames with the wrong contents. In
  // the one with a length, 0x14 is 20, the size of the whole message (4 + 16), so the length
  // itself is right and only what follows is garbage; the 4 is passed because the literal starts
  // with zero bytes.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty message", ""},
      {"three bytes", "abc"},
      {"garbage behind a length", std::string("\x00\x00\x00\x14", 4) + "garbage-garbage-"},
      {"a kilobyte of 0xFF", std::string(1024, '\xFF')},
      {"no req", packet_frame("qrykline", [](envelope::Packet&) {})},
      {"req is an int", packet_frame("qrykline", [](envelope::Packet& p) { p.put("req", 5); })},
      {"req is another structure",
       packet_frame("qrykline", [](envelope::Packet& p) { p.put("req", PProtocol::BarVec()); })},
      {"a result request to the bar store",
       packet_frame("qrykline", [](envelope::Packet& p) { p.put("req", ResultReq(1, "a", "b")); })},
      {"a bar request to the result store",
       packet_frame("qryback", [&](envelope::Packet& p) { p.put("req", good); })},
      {"unknown function", vqtest::RequestFrame("nosuch", good)},
      {"delback with the query type", vqtest::RequestFrame("delback", ResultReq(5, "a", "b"))},
  };
  // An empty servant name decodes, but no reply can carry it. The encoder
  // refuses to write one, so the name is cut out of a written frame.
  std::string unnamed = vqtest::RequestFrame("qrykline", good, 7, "pp");
  // The second byte is the length of the name. It goes from 2 to 0 and the two letters are removed
  // with it.
  unnamed.replace(unnamed.find("\x16\x02pp"), 4, std::string("\x16\x00", 2));
  {
    // Makes sure that the edited frame still decodes to its last byte with an empty name.
    // Otherwise this would be just one more undecodable frame, and the failure to build a reply
    // would go untested.
    envelope::Packet check;
    std::size_t used = unnamed.size();
    check.decode(unnamed.data(), used);
    ASSERT_EQ(check.getServantName(), "");
    ASSERT_EQ(used, unnamed.size());
  }
  cases.emplace_back("empty servant name", unnamed);
  // Every cut of a valid request.
  for (std::size_t n = 0; n < valid.size(); ++n)
    cases.emplace_back("cut at " + std::to_string(n), valid.substr(0, n));
  // A damaged attribute map: flip the byte after the map header.
  std::string damaged = valid;
  // find gives the position of the length byte 3, and adding 4 passes that byte and the three
  // letters of the key. The flip therefore hits the first byte after the key, and the frame keeps
  // its size.
  damaged[damaged.find("\x03req") + 4] ^= 0x7F;
  cases.emplace_back("damaged attribute", damaged);

  for (const auto& [name, bytes] : cases) {
    const auto reply = vqtest::TermRequest(url, bytes);
    // An empty reply and no reply are different results: without any reply the client would sit
    // until its timeout.
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_EQ(*reply, std::string()) << name;
  }
  // The same server still answers a good request, and need_fetch shows that it has no bars for X.
  const auto rsp = Call<PProtocol::QueryRsp>(url, "qrykline", good);
  EXPECT_TRUE(rsp.need_fetch);
  EXPECT_TRUE(vqtest::WaitForTermLog("Attribute not found key:req")) << vqtest::TermLog();
  ExpectCleanRun(server);
}

TEST(VqserverTerm, AStoreThatCannotBeOpenedEndsTheProgramWithAMessage) {
  const std::string url = vqtest::UniqueIpcAddress("first");
  TermProcess first({"-v", "x"}, url);
  ASSERT_TRUE(first.WaitReady()) << first.Stderr();
  // Same HOME: the store is locked by the first server.
  TermProcess second({"-v", "x"}, vqtest::UniqueIpcAddress("second"));
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Stderr().find("cannot open the store"), std::string::npos) << second.Stderr();
  // The failure must reach the log as well as the console. No home is given, so this is the
  // default log that both servers write to.
  EXPECT_NE(vqtest::TermLog().find("cannot open the store"), std::string::npos);
  // A file where the store's folder should be.
  const std::string home = NewHome();
  // Creates both levels under the new home, so that only the last part of the store's path is
  // wrong.
  BaseUtilT::DirTool::createDir(".quillmarsh/LocalStorage", home);
  FILE* f = std::fopen((home + "/.quillmarsh/LocalStorage/ppdb").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  TermProcess third({"-v", "x"}, vqtest::UniqueIpcAddress("third"), home);
  EXPECT_EQ(third.Wait(), 1);
  EXPECT_NE(third.Stderr().find("cannot open the store"), std::string::npos) << third.Stderr();
  // The first one never noticed.
  EXPECT_TRUE(vqtest::TermRequest(url, "").has_value());
}

TEST(VqserverTerm, ASecondServerOnTheSameAddressLeavesTheFirstServing) {
  const std::string url = vqtest::UniqueIpcAddress("same");
  TermProcess first({"-v", "x"}, url);
  ASSERT_TRUE(first.WaitReady()) << first.Stderr();
  // A HOME of its own lets it open its store, so that it gets as far as the listen, which must be
  // what fails.
  TermProcess second({"-v", "x"}, url, NewHome());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Stderr().find("listen start failed:: "), std::string::npos) << second.Stderr();
  // The address still belongs to the first server: the failed listen must not have taken its pipe
  // away.
  const auto rsp = Call<PProtocol::QueryRsp>(url, "qrykline", KlineReq(1, "X", 1, 2));
  EXPECT_TRUE(rsp.need_fetch);
  // A pipe under a folder that cannot exist fails too.
  TermProcess third({"-v", "x"}, "ipc:///proc/nonexistent/x.ipc", NewHome());
  EXPECT_EQ(third.Wait(), 1);
  EXPECT_NE(third.Stderr().find("listen start failed:: "), std::string::npos) << third.Stderr();
}

TEST(VqserverTerm, ThePipeFolderIsCreatedWhenMissing) {
  // Two levels are missing, the unique folder and q inside it, so creating only the last one would
  // not be enough.
  const std::string folder = vqtest::TempHome() + "/" + vqtest::UniqueName("p") + "/q";
  const std::string url = "ipc://" + folder + "/quant.ipc";
  TermProcess server({"-v", "x"}, url);
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  EXPECT_TRUE(BaseUtilT::DirTool::isDir(folder));
}

// The server writes each request's lines as one batch: with many clients at
// once, the nine lines of every request still stand together in the log,
// in their order, with their own context's number.
TEST(VqserverTerm, EachRequestsLogLinesStandTogetherInOrder) {
  constexpr int kClients = 8, kRequests = 25;
  const std::string home = NewHome();
  const std::string url = vqtest::UniqueIpcAddress("batch");
  TermProcess server({"-v", "x"}, url, home);
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&url, c] {
      for (int i = 0; i < kRequests; ++i) {
        // The symbol is different for each request, as in B3_17, and its leading B is what the
        // search in the log looks for.
        const std::string symbol = "B" + std::to_string(c) + "_" + std::to_string(i);
        EXPECT_TRUE(vqtest::TermRequest(url, vqtest::RequestFrame("qrykline", KlineReq(1, symbol, 1, 2))));
      }
    });
  }
  for (std::thread& client : clients) client.join();
  // A normal stop, unlike kill -9, writes out the lines still queued; the count at the end needs
  // every one of them.
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0) << server.Stderr();

  // The texts of the log's lines, each without its time stamp and priority.
  const std::string log = vqtest::TermLog(home);
  // Matches INFO only. A line of another priority would stay attached to the text before it, and
  // the comparison below would show it.
  const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[INFO\]  )");
  std::vector<std::string> texts;
  // The -1 asks for the pieces between the matches, which are the texts. The piece before the
  // first stamp is empty and is dropped. The iterator points into log, so log must outlive the
  // loop.
  for (std::sregex_token_iterator it(log.begin(), log.end(), stamp, -1), end; it != end; ++it) {
    if (it->length() > 0) texts.push_back(it->str());
  }
  int found = 0;
  // i stands for the fourth line of a group of nine, from i - 3 to i + 5. The bounds keep the
  // whole group inside the list.
  for (std::size_t i = 3; i + 5 < texts.size(); ++i) {
    if (texts[i].rfind("\n----------------B", 0) != 0) continue;
    ++found;
    // The work line names the context and must come back unchanged as the sixth line; a line from
    // another context in between would break the match.
    const std::string work = texts[i - 3];
    ASSERT_EQ(work.rfind("current work = ", 0), 0u) << texts[i];
    // The third and fourth lines depend on the request, so they are taken from the log itself and
    // match by themselves. The fourth was already recognised by its beginning, and the third is
    // checked by its own below.
    const std::vector<std::string> expected = {work,
                                               "in recv &&\n \n",
                                               texts[i - 1],
                                               texts[i],
                                               "pack qry response over\n \n",
                                               work,
                                               "in send ...\n \n",
                                               "send over ...\n \n",
                                               "in recv now ...\n \n"};
    EXPECT_EQ(std::vector<std::string>(texts.begin() + i - 3, texts.begin() + i + 6), expected);
    EXPECT_EQ(texts[i - 1].rfind("deal_qry2 decode data:", 0), 0u) << texts[i - 1];
  }
  // 8 * 25 = 200 groups. Without the count, requests whose lines were lost would go unnoticed,
  // since the loop checks only the groups it finds.
  EXPECT_EQ(found, kClients * kRequests);
  ExpectCleanRun(server);
}

}  // namespace
