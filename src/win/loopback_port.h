// Whether a program already listens on a port of the loopback interface.
//
//   if (win::LoopbackPortBusy(8093)) return "port taken";
//
// Linux: a non-blocking connect to 127.0.0.1 and poll. Windows: WSAStartup
// once, WSASocketW (not inherited), ioctlsocket FIONBIO, connect and select.
// Thread-safe.
#ifndef SLOGAR_WIN_LOOPBACK_PORT_H_
#define SLOGAR_WIN_LOOPBACK_PORT_H_

namespace win {

// True when a connection to 127.0.0.1:`port` is accepted within a second.
bool LoopbackPortBusy(int port);

}  // namespace win

#endif  // SLOGAR_WIN_LOOPBACK_PORT_H_
