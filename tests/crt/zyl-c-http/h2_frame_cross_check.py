#!/usr/bin/python3
"""Cross-checks the runtime's HTTP/2 frames against an independent frame library.

Usage: h2_frame_cross_check.py OURS THEIRS
  OURS    frames written by our encoder: each is parsed here and printed as one line,
          "<type> <flags> <stream id> <payload as hex> <same bytes when written again>".
  THEIRS  written here: frames built with the library, for our decoder to read.
"""
import sys

from hyperframe import frame as h2


def describe(data):
    lines = []
    offset = 0
    while offset < len(data):
        parsed, length = h2.Frame.parse_frame_header(memoryview(data[offset:offset + 9]))
        body = data[offset + 9:offset + 9 + length]
        parsed.parse_body(memoryview(body))
        again = parsed.serialize()
        flags = ",".join(sorted(parsed.flags)) or "-"
        lines.append("%s %s %d %s %s" % (parsed.type, flags, parsed.stream_id, body.hex(),
                                         "same" if again == data[offset:offset + 9 + length]
                                         else "differs"))
        offset += 9 + length
    return lines


def theirs():
    frames = []
    settings = h2.SettingsFrame(0)
    settings.settings = {h2.SettingsFrame.HEADER_TABLE_SIZE: 8192,
                         h2.SettingsFrame.INITIAL_WINDOW_SIZE: 1000}
    frames.append(settings)
    frames.append(h2.SettingsFrame(0, flags=["ACK"]))
    headers = h2.HeadersFrame(1, data=b"\x88\x40\x01x\x01y", flags=["PRIORITY", "PADDED"])
    headers.pad_length = 3
    headers.depends_on = 3
    headers.stream_weight = 15
    frames.append(headers)
    frames.append(h2.ContinuationFrame(1, data=b"", flags=["END_HEADERS"]))
    data = h2.DataFrame(1, data=b"hello", flags=["PADDED", "END_STREAM"])
    data.pad_length = 2
    frames.append(data)
    frames.append(h2.PingFrame(0, opaque_data=b"abcdefgh"))
    frames.append(h2.PingFrame(0, opaque_data=b"12345678", flags=["ACK"]))
    frames.append(h2.RstStreamFrame(3, error_code=8))
    frames.append(h2.WindowUpdateFrame(0, window_increment=1000))
    frames.append(h2.PriorityFrame(5, depends_on=1, stream_weight=16))
    frames.append(h2.GoAwayFrame(0, last_stream_id=7, error_code=11, additional_data=b"bye"))
    return b"".join(f.serialize() for f in frames)


def main():
    with open(sys.argv[1], "rb") as ours:
        for line in describe(ours.read()):
            print(line)
    with open(sys.argv[2], "wb") as out:
        out.write(theirs())


if __name__ == "__main__":
    main()
