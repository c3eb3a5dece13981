"""Where the cluster's servers listen: loopback ports, and unix sockets in the state
directory when its path is short enough for a socket name."""

import os
import socket

UNIX_PATH_MAX = 104  # sun_path holds 108 bytes on Linux, 104 on some other systems


def fits_socket_name(path):
    return len(os.fsencode(path)) < UNIX_PATH_MAX


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port(exclude=()):
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port not in exclude:
            return port
