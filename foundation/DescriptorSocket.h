#pragma once
// Bytes over a Unix socket with open file descriptors passed along
// (SCM_RIGHTS): how a document reaches the page renderer and its pictures
// come back. Received descriptors are close-on-exec.
#include <QByteArray>

#include <vector>

namespace foundation {

// Sends all of Data on Socket, with Fd (-1: none) attached to its first
// byte. False when the socket fails (the peer is gone).
bool SendWithDescriptor(int Socket, const QByteArray &Data, int Fd = -1);

// Reads what Socket holds (Wait: blocks until something comes) and appends
// it to Data; descriptors that came with it are added to Fds, at most
// MaxFds in all (the rest are closed). False at the end of the stream or on
// an error; true with nothing read when not waiting and nothing was there.
bool ReceiveWithDescriptors(int Socket, QByteArray &Data, std::vector<int> &Fds, bool Wait,
                            std::size_t MaxFds = 16);

} // namespace foundation
