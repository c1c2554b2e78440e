#!/usr/bin/python3
"""An independent reading of the credentials cache files, for the driver's tests.

  hash VALUE...                          the settings hash over the values, and its key material
  decrypt KEYFILE LABEL HASH BASE SUFFIX the file name check and the decrypted text of a file set
"""
import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MASK = (1 << 64) - 1


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & MASK
    return h


def settings_hash(values):
    h = 0
    for value in values:
        h ^= (fnv1a64(value.encode()) + 0x9e3779b9 + ((h << 6) & MASK) + (h >> 2)) & MASK
    return h


def pad(text):
    out = text
    i = 0
    while len(out) < 64:
        out += out[i]
        i += 1
    return out


def main(argv):
    if argv[1] == "hash":
        h = settings_hash(argv[2:])
        print(h)
        print(pad(str(h)))
        return 0
    if argv[1] == "decrypt":
        keyfile, label, hash_text, base, suffix = argv[2:7]
        with open(keyfile, "rb") as f:
            user_key = f.read()
        cache_key = hmac.new(user_key, label.encode(), hashlib.sha256).digest()
        number = int.from_bytes(hmac.new(cache_key, hash_text.encode(), hashlib.sha256).digest()[:8], "big")
        if os.path.basename(base) != str(number) + suffix:
            print("file name mismatch: %s != %d%s" % (os.path.basename(base), number, suffix))
            return 1
        aes_key = hmac.new(cache_key, pad(hash_text).encode(), hashlib.sha256).digest()
        with open(base + ".cache", "rb") as f:
            data = f.read()
        with open(base + ".iv", "rb") as f:
            iv = f.read()
        with open(base + ".tag", "rb") as f:
            tag = f.read()
        sys.stdout.write(AESGCM(aes_key).decrypt(iv, data + tag, None).decode())
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
