#include "net/internet_transport.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/parse.h"
#include "base/platform/system_clock.h"
#include "base/strings.h"
#include "base/visible_text.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "net/curl_library.h"
#include "net/exchange_failure.h"
#include "net/request_header.h"
#include "net/request_path.h"

namespace {

// Longest user-agent text.
constexpr uint64_t kUserAgentSize = 256;
// Longest server text of a download ("host" or "host:port").
constexpr uint64_t kDownloadServerText = 139;
// Downloads move in blocks of this size, each logged with the running total.
constexpr uint64_t kDownloadBlock = 10240;
constexpr uint32_t kDefaultHttpPort = 80;
constexpr uint32_t kMaxPort = 65535;
// Body bytes held ahead of the reader before the transfer is paused, so that a large download never
// collects in memory.
constexpr size_t kPendingLimit = 1 << 20;
// The library receives in pieces of up to this size (its default is 16 KiB).
constexpr long kLibraryReceiveSize = 256 * 1024;
// Longest wait of one poll of the transfer.
constexpr int kPollMs = 1000;
// Room for "http://" + host + ":" + port + the object.
constexpr uint64_t kUrlSlack = 32;

// The request carries the request line, Host, the agent string, these lines, Content-Length on a
// POST and Proxy-Authorization when the proxy has credentials; a name without a value keeps the
// library from sending a line of its own under that name (Expect would also make it wait for a
// "100 Continue" before sending a body).
constexpr const char* kRequestHeaderLines[] = {"Pragma: no-cache",
                                               "Accept:", "Content-Type:", "Proxy-Connection:", "Expect:"};

std::atomic<uint64_t> gIdleLimitMs{kInternetIdleLimitMs};

// One request in flight: the library handle (multi), the connection (easy) and what has arrived.
struct InternetHandle {
  const CurlLibrary* lib = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // Body bytes that arrived while no reader was waiting for them: [pendingAt, pendingEnd) of pending,
  // which is allocated once (untouched until used) and grows only for a piece larger than the library
  // promises.
  std::unique_ptr<uint8_t[]> pending;
  size_t pendingSize = 0;
  size_t pendingAt = 0;
  size_t pendingEnd = 0;
  // The waiting reader's buffer: body bytes go straight there, the rest to pending.
  uint8_t* direct = nullptr;
  size_t directRoom = 0;
  size_t directGot = 0;
  bool paused = false;
  bool headerDone = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  uint64_t idleLimitMs = kInternetIdleLimitMs;
  uint64_t lastArrivalMs = 0;  // steady clock: when data last came, or when the wait for it began
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  InternetHandle* h = static_cast<InternetHandle*>(user);
  size_t n = size * count;
  h->lastArrivalMs = ReadSteadyClockMs();
  if (h->pendingEnd - h->pendingAt >= kPendingLimit) {
    h->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  h->headerDone = true;
  size_t toReader = h->directRoom - h->directGot < n ? h->directRoom - h->directGot : n;
  v3MemCopy(h->direct + h->directGot, data, toReader);
  h->directGot += toReader;
  size_t rest = n - toReader;
  if (rest == 0) return n;
  if (h->pendingEnd + rest > h->pendingSize) {
    size_t held = h->pendingEnd - h->pendingAt;
    if (held + rest > h->pendingSize) {
      std::unique_ptr<uint8_t[]> larger(new uint8_t[held + rest]);
      std::memcpy(larger.get(), h->pending.get() + h->pendingAt, held);
      h->pending = std::move(larger);
      h->pendingSize = held + rest;
    } else {
      std::memmove(h->pending.get(), h->pending.get() + h->pendingAt, held);
    }
    h->pendingAt = 0;
    h->pendingEnd = held;
  }
  v3MemCopy(h->pending.get() + h->pendingEnd, data + toReader, rest);
  h->pendingEnd += rest;
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  InternetHandle* h = static_cast<InternetHandle*>(user);
  size_t n = size * count;
  h->lastArrivalMs = ReadSteadyClockMs();
  // The blank line after a final (not 1xx) status ends the response header.
  if (n == 2 && data[0] == '\r' && data[1] == '\n') {
    long code = 0;
    h->lib->easyGetinfo(h->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 || code == 0) h->headerDone = true;
  }
  return n;
}

void CloseHandles(InternetHandle* h) {
  if (h == nullptr) return;
  if (h->multi != nullptr && h->easy != nullptr) h->lib->multiRemoveHandle(h->multi, h->easy);
  if (h->easy != nullptr) h->lib->easyCleanup(h->easy);
  if (h->multi != nullptr) h->lib->multiCleanup(h->multi);
  h->lib->slistFreeAll(h->headers);
  delete h;
}

// Runs the transfer until ready() holds or it has finished; it fails when no data has come for the
// idle limit since the wait began.
template <typename Ready>
void Pump(InternetHandle* h, Ready ready) {
  h->lastArrivalMs = ReadSteadyClockMs();
  while (!h->finished && !ready()) {
    int running = 0;
    if (h->lib->multiPerform(h->multi, &running) != CURLM_OK) {
      h->finished = true;
      h->result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = h->lib->multiInfoRead(h->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        h->finished = true;
        h->result = msg->data.result;
      }
    }
    if (h->finished || ready()) break;
    uint64_t idle = ReadSteadyClockMs() - h->lastArrivalMs;
    if (idle >= h->idleLimitMs) {
      h->finished = true;
      h->result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    uint64_t wait = h->idleLimitMs - idle;
    h->lib->multiPoll(h->multi, nullptr, 0, wait < kPollMs ? static_cast<int>(wait) : kPollMs, nullptr);
  }
}

bool Available(const InternetHandle* h) { return h->pendingEnd > h->pendingAt; }

// Reads exactly count bytes of the body; false when it ends or fails first.
bool ReadExactly(InternetHandle* h, uint8_t* out, uint64_t count) {
  uint64_t got = 0;
  return InternetReadFile(h, out, count, &got) == 0 && got == count;
}

}  // namespace

int InternetReadFile(void* request, void* buffer, uint64_t wanted, uint64_t* got) {
  if (got != nullptr) *got = 0;
  InternetHandle* h = static_cast<InternetHandle*>(request);
  if (h == nullptr || got == nullptr || (buffer == nullptr && wanted > 0)) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (*got < wanted) {
    if (Available(h)) {
      size_t n = h->pendingEnd - h->pendingAt;
      if (n > wanted - *got) n = static_cast<size_t>(wanted - *got);
      v3MemCopy(out + *got, h->pending.get() + h->pendingAt, n);
      h->pendingAt += n;
      *got += n;
      continue;
    }
    h->direct = out + *got;
    h->directRoom = static_cast<size_t>(wanted - *got);
    h->directGot = 0;
    if (h->paused) {
      h->paused = false;
      h->lib->easyPause(h->easy, CURLPAUSE_CONT);
    }
    Pump(h, [h] { return h->directGot > 0 || Available(h); });
    *got += h->directGot;
    h->direct = nullptr;
    h->directRoom = 0;
    h->directGot = 0;
    if (!Available(h) && h->finished) {
      // The end of the body: clean when the transfer completed, a failure when it broke off
      // (including a body shorter than its announced length).
      return h->result == CURLE_OK ? 0 : -1;
    }
  }
  return 0;
}

void InternetSetIdleLimit(uint64_t ms) { gIdleLimitMs = ms; }

void InternetCloseRequest(void* request) { CloseHandles(static_cast<InternetHandle*>(request)); }

namespace {

// Records why the library's transfer failed, in the terms of the socket transport.
void NoteLibraryFailure(CURLcode result, uint64_t idleLimitMs) {
  ExchangeFailure f;
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      f.fault = ExchangeFault::kNameNotFound;
      break;
    case CURLE_COULDNT_CONNECT:
      f.fault = ExchangeFault::kConnectFailed;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      f.fault = ExchangeFault::kTimedOut;
      f.timeoutMs = idleLimitMs;
      break;
    case CURLE_GOT_NOTHING:
      f.fault = ExchangeFault::kClosedBeforeReply;
      break;
    default:
      f.fault = ExchangeFault::kBrokenConnection;
      break;
  }
  ExchangeFailureNote(f);
}

}  // namespace

int InternetRequest(const char* verb, const char* object, const char* server, uint32_t port, const void* body,
                    uint32_t bodyLength, void* reply, uint32_t replyLength, int keep,
                    ServerConnection* connection) {
  if (verb == nullptr || server == nullptr) return -1;
  char agent[kUserAgentSize];
  v3Format(agent, sizeof agent, "Quillwork/%.100s", kClientVersionText);
  const char* why = nullptr;
  const CurlLibrary* lib = LoadCurlLibrary(&why);
  if (lib == nullptr) {
    LogLevel(3, "- Could not load the system's HTTP library: %s\n", why);
    LogLevel(3, "Error: Couldn't open Internet handle\n");
    return -1;
  }
  InternetHandle* h = new InternetHandle;
  h->lib = lib;
  h->idleLimitMs = gIdleLimitMs.load();
  h->pendingSize = kPendingLimit + kLibraryReceiveSize;
  h->pending.reset(new uint8_t[h->pendingSize]);
  h->multi = lib->multiInit();
  if (h->multi == nullptr) {
    LogLevel(3, "Error: Couldn't open Internet handle\n");
    CloseHandles(h);
    return -1;
  }
  h->easy = lib->easyInit();
  if (h->easy == nullptr) {
    LogLevel(3, "Error: Couldn't connect on opened Internet handle\n");
    CloseHandles(h);
    return -1;
  }
  const char* path = object != nullptr ? object : "";
  std::string url =
      "http://" + std::string(server) + ":" + std::to_string(port) + (path[0] == '/' ? "" : "/") + path;
  bool ok = true;
  for (const char* line : kRequestHeaderLines) {
    curl_slist* longer = h->lib->slistAppend(h->headers, line);
    if (longer == nullptr) {
      ok = false;
      break;
    }
    h->headers = longer;
  }
  bool post = v3StrNCmp(verb, "POST", 5) == 0;
  ok = ok && h->lib->easySetopt(h->easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_USERAGENT, agent) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_HTTPHEADER, h->headers) == CURLE_OK &&
       // A status of 100 is a final answer of these servers, while the library takes it for an
       // interim one and expects another status line; allowing replies without a status line makes
       // the bytes after it arrive as the body with status 100. A reply that is not HTTP at all then
       // arrives with status 0, which is refused below.
       h->lib->easySetopt(h->easy, CURLOPT_HTTP09_ALLOWED, 1L) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_BUFFERSIZE, kLibraryReceiveSize) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_WRITEDATA, h) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
       h->lib->easySetopt(h->easy, CURLOPT_HEADERDATA, h) == CURLE_OK;
  if (ok && post) {
    ok = h->lib->easySetopt(h->easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodyLength)) == CURLE_OK &&
         h->lib->easySetopt(h->easy, CURLOPT_COPYPOSTFIELDS, body != nullptr ? body : "") == CURLE_OK;
  } else if (ok && v3StrNCmp(verb, "GET", 4) != 0) {
    ok = h->lib->easySetopt(h->easy, CURLOPT_CUSTOMREQUEST, verb) == CURLE_OK;
  }
  if (!ok) {
    LogLevel(3, "Error: Couldn't open Http request on opened Internet handle\n");
    CloseHandles(h);
    return -1;
  }
  if (h->lib->multiAddHandle(h->multi, h->easy) != CURLM_OK) {
    LogLevel(3, "Couldn't send HTTP request to server (wininet)\n");
    h->lib->easyCleanup(h->easy);
    h->easy = nullptr;
    CloseHandles(h);
    return -1;
  }
  Pump(h, [h] { return h->headerDone; });
  if (!h->headerDone && h->result != CURLE_OK) {
    NoteLibraryFailure(h->result, h->idleLimitMs);
    LogLevel(3, "Couldn't send HTTP request to server (wininet)\n");
    CloseHandles(h);
    return -1;
  }
  long status = 0;
  if (h->lib->easyGetinfo(h->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    LogLevel(3, "Couldn't get query status for request (buffer size %u needed)\n",
             static_cast<uint32_t>(sizeof(uint32_t)));
    CloseHandles(h);
    return -1;
  }
  if (status != 200 && status != 100) {
    ExchangeFailure f;
    f.fault = ExchangeFault::kHttpStatus;
    f.httpStatus = static_cast<uint32_t>(status);
    ExchangeFailureNote(f);
    LogLevel(3, "Error: Got status code %u from server\n", static_cast<uint32_t>(status));
    CloseHandles(h);
    return -1;
  }
  if (reply != nullptr && replyLength > 0) {
    uint8_t* out = static_cast<uint8_t*>(reply);
    bool got = replyLength >= 2 && ReadExactly(h, out, 2);
    if (got) {
      if (out[0] == '\r' && out[1] == '\n') {
        got = ReadExactly(h, out, replyLength);
      } else {
        got = ReadExactly(h, out + 2, replyLength - 2);
      }
    } else if (replyLength == 1) {
      got = ReadExactly(h, out, 1);
    }
    if (!got) {
      if (h->result != CURLE_OK) {
        NoteLibraryFailure(h->result, h->idleLimitMs);
      } else {
        ExchangeFailure f;
        f.fault = ExchangeFault::kReplyShort;
        f.wanted = replyLength;
        ExchangeFailureNote(f);
      }
      CloseHandles(h);
      return -1;
    }
  }
  if (keep) {
    if (connection == nullptr) {
      CloseHandles(h);
      return -1;
    }
    connection->kind = kConnectionInternet;
    connection->handle = h;
    return 0;
  }
  CloseHandles(h);
  return 0;
}

int InternetExchange(const char* host, uint32_t port, const void* request, uint32_t requestLength,
                     void* reply, uint32_t replyLength, int keep, ServerConnection* connection) {
  return InternetRequest("POST", "", host, port, request, requestLength, reply, replyLength, keep,
                         connection);
}

namespace {

// Blocks that have arrived are written to the file together, up to this many at once.
constexpr uint64_t kBlocksPerWrite = 16;

// The blocks read but not yet written, and the running total of those written and logged.
struct StagedBlocks {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBlocksPerWrite * kDownloadBlock);
  uint64_t used = 0;                     // bytes staged
  uint64_t sizes[kBlocksPerWrite] = {};  // the size of each staged block, in order
  uint64_t count = 0;
  uint32_t total = 0;
  uint64_t announced = 0;    // the body's length as the server announced it, 0 when it did not
  uint64_t tenthsShown = 0;  // tenths of that length whose reaching has been logged
};

// Progress is shown in tenths of the whole.
constexpr uint64_t kProgressSteps = 10;
constexpr uint64_t kPercent = 100;

// After a block has been written: the percentage done when the download has reached a new tenth of
// its announced length.
void LogTenth(StagedBlocks* staged) {
  if (staged->announced == 0) return;
  const uint64_t tenths = staged->total * kProgressSteps / staged->announced;
  if (tenths <= staged->tenthsShown) return;
  staged->tenthsShown = tenths;
  LogLevel(3, "+ Core download: %u%% (%u of %llu bytes)\n",
           static_cast<uint32_t>(staged->total * kPercent / staged->announced), staged->total,
           static_cast<unsigned long long>(staged->announced));
}

// Writes the staged blocks in one write, then logs the running total after each block the write
// held whole; the block it stopped in ends the download as a failed write of that block would.
int WriteStaged(v3File* file, StagedBlocks* staged, bool reportWriteFailure) {
  uint64_t written = 0;
  if (staged->used > 0 && v3FileWrite(file, &written, staged->bytes.data(), staged->used) != 0) written = 0;
  uint64_t at = 0;
  for (uint64_t i = 0; i < staged->count; ++i) {
    at += staged->sizes[i];
    if (at > written) {
      if (reportWriteFailure) LogLevel(3, "Couldn't write core data to disk. Disk full?\n");
      return -1;
    }
    staged->total += static_cast<uint32_t>(staged->sizes[i]);
    LogLevel(3, "+ %u bytes downloaded\n", staged->total);
    LogTenth(staged);
  }
  staged->used = 0;
  staged->count = 0;
  return 0;
}

// Copies the body into the file block by block, logging the running total after each block is
// written. readBlock(block, &got, &last, &message) fills up to kDownloadBlock bytes and says whether
// the body has ended; non-zero is a failure, with the message to log for it (or null). buffered()
// tells whether more of the body has already arrived: blocks are gathered into one write while it
// has, and written (and logged) before any read that may have to wait, so that no log line waits
// for the network.
// announced is the body's length from the response header (0 when it gave none): it is logged once
// before the first block, and the percentage done at each tenth of it.
template <typename ReadBlock, typename Buffered>
int CopyBlocks(v3File* file, bool reportWriteFailure, uint64_t announced, ReadBlock readBlock,
               Buffered buffered) {
  StagedBlocks staged;
  staged.announced = announced;
  if (announced > 0) {
    LogLevel(3, "+ Core download: %llu bytes in all\n", static_cast<unsigned long long>(announced));
  } else {
    LogLevel(3, "+ Core download: the server did not announce the size\n");
  }
  for (;;) {
    uint64_t got = 0;
    bool last = false;
    const char* message = nullptr;
    if (readBlock(staged.bytes.data() + staged.used, &got, &last, &message) != 0) {
      if (WriteStaged(file, &staged, reportWriteFailure) != 0) return -1;
      if (message != nullptr) LogLevel(3, "%s", message);
      return -1;
    }
    if (got > 0) {
      staged.sizes[staged.count++] = got;
      staged.used += got;
    }
    if (last || staged.count == kBlocksPerWrite || !buffered()) {
      if (WriteStaged(file, &staged, reportWriteFailure) != 0) return -1;
    }
    if (last) return 0;
  }
}

int DownloadThroughLibrary(const char* server, const char* path, v3File* file) {
  char host[kDownloadServerText + 1] = {};
  uint64_t length = v3StrLen(server);
  v3MemCopy(host, server, length < kDownloadServerText ? length : kDownloadServerText);
  uint32_t port = kDefaultHttpPort;
  char* colon = v3StrChr(host, ':', sizeof host);
  if (colon != nullptr) {
    *colon = '\0';
    uint32_t parsed = 0;
    if (v3Parse(&parsed, sizeof parsed, 0, static_cast<const char**>(nullptr), colon + 1, 10) != 0 ||
        parsed < 1 || parsed > kMaxPort) {
      LogLevel(3, "Bad server port specified for download. Using default\n");
      parsed = kDefaultHttpPort;
    }
    port = parsed;
  }
  ServerConnection connection{};
  if (InternetRequest("GET", path, host, port, nullptr, 0, nullptr, 0, 1, &connection) != 0) {
    LogLevel(3, "Couldn't download %s\n", v3VisibleText(server).c_str());
    return -1;
  }
  InternetHandle* request = static_cast<InternetHandle*>(connection.handle);
  curl_off_t bodyLength = -1;
  if (request->lib->easyGetinfo(request->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &bodyLength) != CURLE_OK)
    bodyLength = -1;
  int result = CopyBlocks(
      file, true, bodyLength > 0 ? static_cast<uint64_t>(bodyLength) : 0,
      [request](uint8_t* block, uint64_t* got, bool* last, const char**) {
        if (InternetReadFile(request, block, kDownloadBlock, got) != 0) return -1;
        *last = *got == 0;
        return 0;
      },
      [request] { return Available(request); });
  InternetCloseRequest(connection.handle);
  return result;
}

int DownloadThroughSockets(const char* server, const char* path, v3File* file) {
  char url[kDownloadServerText + kUrlSlack];
  v3Format(url, sizeof url, "http://%.100s/", server);
  v3HTTPConnection conn{};
  if (OpenWithConfiguredProxy(&conn, url) != 0) {
    LogLevel(3, "Could not download '%s'\n", v3VisibleText(server).c_str());
    return -1;
  }
  uint32_t status = 0;
  if (v3HTTPGet(&conn, &status, path, ExchangeTimeoutMs()) != 0 || status != 200) {
    LogLevel(3, "- Error: HTTP GET returned error code %d\n", static_cast<int>(status));
    v3HTTPClose(&conn);
    return -1;
  }
  const char* timeout = "Network Receive Timeout\n";
  int result = CopyBlocks(
      file, false, conn.bodyMode == kBodyContentLength ? conn.remaining : 0,
      [&conn, timeout](uint8_t* block, uint64_t* got, bool* last, const char** message) {
        if (v3HTTPRead(block, got, &conn, kDownloadBlock, ExchangeTimeoutMs()) != 0) {
          *message = timeout;
          return -1;
        }
        // A short block ends the body; one that broke off before its announced end is a failure.
        *last = *got < kDownloadBlock;
        bool cut = (conn.bodyMode == kBodyContentLength && conn.remaining > 0) ||
                   (conn.bodyMode == kBodyChunked && conn.state != kHttpIdle);
        if (*last && cut) {
          *message = timeout;
          return -1;
        }
        return 0;
      },
      [&conn] { return conn.receivedEnd > conn.receivedAt; });
  v3HTTPClose(&conn);
  return result;
}

}  // namespace

int DownloadFile(const char* server, const char* path, const char* localFile) {
  if (server == nullptr || path == nullptr || localFile == nullptr) return -1;
  if (HoldsControlByte(server) || HoldsControlByte(path)) {
    LogLevel(3, "- Error: Download path holds a control character; nothing sent\n");
    return -1;
  }
  const std::string wirePath = EncodeRequestPath(path);
  v3File file{};
  if (v3FileOpen(&file, localFile, kFileReplace, kFileLockNone) != 0) {
    LogLevel(3, "- Could not open %s for writing", localFile);
    return -1;
  }
  AskBeforeConnect();
  int result = Settings().useSystemInternetSettings ? DownloadThroughLibrary(server, wirePath.c_str(), &file)
                                                    : DownloadThroughSockets(server, wirePath.c_str(), &file);
  if (v3FileClose(&file) != 0 && result == 0) result = -1;
  return result;
}
