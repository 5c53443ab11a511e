#include "links/tcp_socket.h"

TcpSocket::TcpSocket() = default;
TcpSocket::~TcpSocket() = default;
