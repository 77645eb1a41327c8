"""SipHash-1-3 in plain Python, to check the hash that Diagnostics answers."""

MASK = (1 << 64) - 1


def _rotl(x: int, b: int) -> int:
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash13(data: bytes, k0: int = 0, k1: int = 0) -> int:
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rounds(n: int) -> None:
        nonlocal v0, v1, v2, v3
        for _ in range(n):
            v0 = (v0 + v1) & MASK
            v1 = _rotl(v1, 13) ^ v0
            v0 = _rotl(v0, 32)
            v2 = (v2 + v3) & MASK
            v3 = _rotl(v3, 16) ^ v2
            v0 = (v0 + v3) & MASK
            v3 = _rotl(v3, 21) ^ v0
            v2 = (v2 + v1) & MASK
            v1 = _rotl(v1, 17) ^ v2
            v2 = _rotl(v2, 32)

    whole = len(data) - len(data) % 8
    for i in range(0, whole, 8):
        m = int.from_bytes(data[i : i + 8], "little")
        v3 ^= m
        rounds(1)
        v0 ^= m
    last = int.from_bytes(data[whole:], "little") | ((len(data) & 0xFF) << 56)
    v3 ^= last
    rounds(1)
    v0 ^= last
    v2 ^= 0xFF
    rounds(3)
    return v0 ^ v1 ^ v2 ^ v3


def python_hash32(h: int) -> int:
    low = h & 0xFFFFFFFF
    signed = low - (1 << 32) if low >= 1 << 31 else low
    return -2 if signed == -1 else signed


def diagnostics_hash(os_readable: bool, sources: list[str], fallbacks: list[str], rejected: list[str]) -> int:
    data = bytearray([1 if os_readable else 0])
    for texts in (sources, fallbacks, rejected):
        data += len(texts).to_bytes(4, "little")
        for text in texts:
            data += text.encode() + b"\xff"
    return python_hash32(siphash13(bytes(data)))
