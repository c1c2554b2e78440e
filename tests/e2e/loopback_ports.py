"""Loopback ports for the driver's own listeners in the Python tests."""

import random
import socket


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            return int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _bindable(family, address, port):
    try:
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.bind((address, port))
        return True
    except OSError:
        return False


def free_loopback_port():
    """A port free on both loopback addresses a moment ago, from below the range the kernel hands
    to port-0 binds and outgoing connections, so that no other test's socket is given it before
    the driver binds it."""
    high = _ephemeral_low()
    low = max(1024, high // 2)
    has_ipv6 = _bindable(socket.AF_INET6, "::1", 0)
    start = random.randrange(low, high)
    for step in range(high - low):
        port = low + (start - low + step) % (high - low)
        if _bindable(socket.AF_INET, "127.0.0.1", port) and (
                not has_ipv6 or _bindable(socket.AF_INET6, "::1", port)):
            return port
    raise RuntimeError("no free loopback port below the ephemeral range")
