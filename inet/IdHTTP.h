#pragma once
// HTTP and HTTPS GET over libcurl: URL parts and encoding (TIdURI) and the client (TIdHTTP).
// The body is streamed to a sink as it arrives; it is never held whole by the client.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "inet/IdComponent.h"
#include "inet/IdException.h"
#include "inet/IdIOHandler.h"
#include "inet/IdSSLOpenSSL.h"

namespace inet {

// A URL split into its parts. Protocol is the scheme without "://" ("http"); Path starts and
// ends with "/" ("/dir/"); Document is the last segment ("page.html"); Params is the query
// without "?"; Bookmark the fragment without "#". Port is text; empty means the scheme's.
class TIdURI {
 public:
  TIdURI() = default;
  explicit TIdURI(const std::string& uri) { SetURI(uri); }

  void SetURI(const std::string& uri);
  // The URL rebuilt from the parts; user information ("user:password@") and the fragment
  // only when asked for.
  std::string GetFullURI(bool withUserInfo = true, bool withBookmark = true) const;
  std::string GetURI() const { return GetFullURI(false, true); }

  // Percent-encodes what a URL cannot carry as it stands: spaces, controls, bytes above 0x7E
  // and characters outside the URL set. A valid URL (including its %XX escapes) comes back
  // unchanged.
  static std::string URLEncode(const std::string& url);
  // The text with the password of every URL's user information in it replaced by "***"
  // ("http://ann:***@host/"): for log lines that show a URL.
  static std::string MaskPassword(const std::string& text);

  std::string Protocol;
  std::string Username;
  std::string Password;
  std::string Host;
  std::string Port;
  std::string Path;
  std::string Document;
  std::string Params;
  std::string Bookmark;
};

// A status code of 400 or above, a failed transfer after a status line arrived, or a redirect
// that cannot be followed (its 3xx code).
// Message: "HTTP/1.1 404 Not Found" style text of the status line.
class EIdHTTPProtocolException : public EIdException {
 public:
  EIdHTTPProtocolException(int code, const std::string& text) : EIdException(text), code_(code) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

struct TIdProxyConnectionInfo {
  std::string ProxyServer;  // empty: no proxy
  int ProxyPort = 80;
  std::string ProxyUsername;
  std::string ProxyPassword;
};

class TIdHTTP {
 public:
  TIdHTTP();
  ~TIdHTTP();
  TIdHTTP(const TIdHTTP&) = delete;
  TIdHTTP& operator=(const TIdHTTP&) = delete;

  // The request's URL. Get(url, ...) replaces it; the action sets it part by part (port,
  // user, password) and then asks GetFullURI for the text to fetch.
  TIdURI URL;
  TIdProxyConnectionInfo ProxyParams;
  // Milliseconds; 0 = the client's default (connect 30 s; reads IdleReadTimeout), negative =
  // none. The read time-out ends a transfer that receives nothing for that long.
  int ConnectTimeout = 0;
  int ReadTimeout = 0;
  // The idle limit where ReadTimeout is 0: no read waits forever by default.
  int IdleReadTimeout = k_default_read_timeout_ms;
  // Follow redirects (http and https only; a redirect elsewhere fails the Get), at most
  // RedirectMaximum of them.
  bool HandleRedirects = true;
  int RedirectMaximum = 15;
  // Answer authentication challenges (Basic, Digest, NTLM) with URL.Username/Password.
  bool InProcessAuth = false;
  // Set for https; carries the verification options (from the runner's settings by default).
  // An https URL without a handler is fetched with the default options.
  std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> IOHandler;

  // Work events of the body: Begin(wmRead, Content-Length or 0), Work(count), End.
  TWorkEvents Work;
  // Status texts: "Connecting to host:port", "Connected.", the TLS protocol and cipher,
  // "Disconnected.".
  std::function<void(const std::string&)> OnStatus;

  // Fetches `url` with GET; every body byte of the final response goes to `sink` in arrival
  // order. Sets ResponseCode/ResponseText. Raises EIdHTTPProtocolException for a status of 400
  // or above (the sink then receives nothing), EIdConnectTimeout / EIdReadTimeout,
  // EIdResolveError, EIdTLSError (certificate or handshake), EIdSocketError (refused, reset,
  // proxy failures), EIdAborted after a stop, EIdInvalidArgument for a URL with CR, LF or
  // a scheme other than http/https. An exception from the sink ends the transfer and is
  // rethrown unchanged.
  using TSink = std::function<void(const char* data, std::size_t len)>;
  void Get(const std::string& url, const TSink& sink);
  // Fetches URL.GetFullURI().
  void Get(const TSink& sink) { Get(URL.GetFullURI(), sink); }

  // Status code of the last response (0 before any); after a failure, whatever status line
  // was received (0 if none).
  int ResponseCode() const { return responseCode_; }
  const std::string& ResponseText() const { return responseText_; }

  // The stop a Get observes: stopping it from any thread ends a running Get at once (it raises
  // EIdAborted), and a Get under a stopped token fails before any traffic.
  void SetStopToken(std::stop_token token);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int responseCode_ = 0;
  std::string responseText_;
};

}  // namespace inet
