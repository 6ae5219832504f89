# Sourced by scripts: bus domains of a script's own.
#
# zarn_free_udp_port: prints a UDP port nobody listens on a moment ago (the
# system picks it: a socket bound to port 0, then closed), as the tests'
# FreeUdpPort does. Returns 1 when none could be had.
zarn_free_udp_port() {
  python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 0))
print(s.getsockname()[1])'
}

# zarn_test_domain: prints a loopback bus domain at a free UDP port.
zarn_test_domain() {
  local port
  port=$(zarn_free_udp_port) || return 1
  echo "127.255.255.255:$port"
}
