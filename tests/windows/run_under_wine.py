#!/usr/bin/env python3
"""Runs the Windows build of the link facility tests under Wine.

Plays the Linux side of the peers: pseudo-terminals linked as COM ports in a
private Wine prefix, a relay between each terminal and a loopback socket the
test connects to as the device, and a loopback listener that never answers.

usage: run_under_wine.py TEST_EXE PREFIX_DIR
"""

import fcntl
import os
import struct
import pty
import select
import socket
import subprocess
import sys
import threading
import tty

# Debian puts Wine's programs here; the wine64 command may be missing.
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
RUN_LIMIT_SECONDS = int(os.environ.get("WINE_TEST_LIMIT", "300"))
PREFIX_LIMIT_SECONDS = 240
READY = b"\x06"


def wine_environment(prefix):
    # A home of its own beside the prefix, so that Wine writes no menus,
    # file associations or settings into the user's; no Mono, Gecko or menu
    # builder either.
    home = prefix + "-home"
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    # Console programs need no display; without one Wine shows no dialogs.
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def make_prefix(prefix):
    if os.path.exists(os.path.join(prefix, "system.reg")):
        return
    os.makedirs(prefix, exist_ok=True)
    subprocess.run([WINE, "wineboot", "-i"], env=wine_environment(prefix), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=PREFIX_LIMIT_SECONDS, check=False)
    # wineboot returns before the server has written the registry out.
    subprocess.run([WINESERVER, "-w"], env=wine_environment(prefix),
                   timeout=PREFIX_LIMIT_SECONDS, check=False)


class Terminal:
    """A pseudo-terminal whose slave side the program opens as a COM port."""

    def __init__(self, prefix, com_name):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        link = os.path.join(prefix, "dosdevices", com_name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.path, link)

    def hang_up(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.master = self.slave = -1


def listener():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    return server


def drain(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


def relay(server, terminal, hang_up_after):
    """Each connection plays the device: bytes both ways between it and the
    terminal's master side, until it closes."""
    while True:
        try:
            client, _ = server.accept()
        except OSError:
            return
        drain(terminal.master)
        with client:
            # Says the relay serves this connection, and that whatever the
            # program writes from now on reaches it.
            client.sendall(READY)
            while True:
                ready, _, _ = select.select([client, terminal.master], [], [])
                if client in ready:
                    data = client.recv(65536)
                    if not data:
                        break
                    os.set_blocking(terminal.master, True)
                    while data:
                        data = data[os.write(terminal.master, data):]
                if terminal.master in ready:
                    try:
                        data = os.read(terminal.master, 65536)
                    except BlockingIOError:
                        continue
                    except OSError:
                        data = b""
                    if data:
                        client.sendall(data)
        if hang_up_after:
            terminal.hang_up()
            return


# The kernel's termios2, which holds any rate as a number.
TCGETS2 = 0x802C542A
TERMIOS2 = struct.Struct("4I B 19s 2I")
FRAME_BITS = (("CSTOPB", 0o100), ("PARODD", 0o1000), ("CMSPAR", 0o10000000000), ("CRTSCTS", 0o20000000000))
INPUT_BITS = (("IXON", 0o2000), ("IXOFF", 0o10000))


def terminal_settings(server, terminals):
    """Answers a port's name with what its terminal holds now: the output
    rate, the frame bits a pseudo-terminal keeps (it forces eight data
    bits and no parity check, but keeps the stop bits and the parity kind)
    and the flow control, such as "300 CSTOPB PARODD" or "9600 IXON IXOFF"."""
    while True:
        try:
            client, _ = server.accept()
        except OSError:
            return
        with client:
            name = client.recv(64).decode().strip().lower()
            terminal = terminals.get(name)
            if terminal is None:
                client.sendall(b"no such port\n")
                continue
            fields = TERMIOS2.unpack(fcntl.ioctl(terminal.slave, TCGETS2, bytes(TERMIOS2.size)))
            iflag, cflag, ospeed = fields[0], fields[2], fields[7]
            words = [str(ospeed)] + [word for word, bit in FRAME_BITS if cflag & bit]
            words += [word for word, bit in INPUT_BITS if iflag & bit]
            client.sendall((" ".join(words) + "\n").encode())


def main():
    test_exe, prefix = sys.argv[1], os.path.abspath(sys.argv[2])
    make_prefix(prefix)

    relayed = Terminal(prefix, "com5")
    hanging_up = Terminal(prefix, "com6")
    unread = Terminal(prefix, "com7")
    servers = []
    for terminal, hang_up_after in ((relayed, False), (hanging_up, True)):
        server = listener()
        servers.append(server)
        threading.Thread(target=relay, args=(server, terminal, hang_up_after), daemon=True).start()
    settings_server = listener()
    threading.Thread(target=terminal_settings, args=(settings_server, {"com5": relayed}), daemon=True).start()
    # Its queue of one is taken by a connection of its own, so a new client
    # waits in the kernel's retries, as a host that drops every packet would.
    blackhole = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    blackhole.bind(("127.0.0.1", 0))
    blackhole.listen(0)
    filler = socket.create_connection(blackhole.getsockname())

    command = [WINE, test_exe,
               "--device", str(servers[0].getsockname()[1]),
               "--hanging-up-device", str(servers[1].getsockname()[1]),
               "--blackhole", str(blackhole.getsockname()[1]),
               "--terminal-settings", str(settings_server.getsockname()[1])] + sys.argv[3:]
    try:
        result = subprocess.run(command, env=wine_environment(prefix), stdin=subprocess.DEVNULL,
                                timeout=RUN_LIMIT_SECONDS, check=False)
        status = result.returncode
    except subprocess.TimeoutExpired:
        print(f"Gave up after {RUN_LIMIT_SECONDS} s", flush=True)
        status = 1
    finally:
        subprocess.run([WINESERVER, "-k"], env=wine_environment(prefix), check=False)
    filler.close()
    blackhole.close()
    del unread
    return status


if __name__ == "__main__":
    sys.exit(main())
