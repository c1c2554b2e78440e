"""A scripted HTTP/2 server on python3-h2 for the peer tests: one connection, cleartext.

Usage: h2_scripted_peer.py PORT_FILE SCRIPT

SCRIPT "tiny-window": advertises a stream window of 100 bytes and never enlarges a stream's
window by more than 100 bytes at a time; answers each request with the length of the body it got.
"""

import os
import socket
import sys

import h2.config
import h2.connection
import h2.events
import h2.settings

port_file, script = sys.argv[1], sys.argv[2]

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(port_file + ".tmp", "w", encoding="utf-8") as out:
    out.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)

conn_socket, _ = listener.accept()
config = h2.config.H2Configuration(client_side=False)
connection = h2.connection.H2Connection(config=config)
connection.local_settings = h2.settings.Settings(
    client=False, initial_values={h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 100})
connection.initiate_connection()
conn_socket.sendall(connection.data_to_send())
received = {}
while True:
    data = conn_socket.recv(65536)
    if not data:
        break
    for event in connection.receive_data(data):
        if isinstance(event, h2.events.RequestReceived):
            received[event.stream_id] = 0
        elif isinstance(event, h2.events.DataReceived):
            received[event.stream_id] += len(event.data)
            # Small steps: the stream's window never grows past 100 bytes.
            connection.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamEnded):
            body = str(received[event.stream_id]).encode()
            connection.send_headers(event.stream_id, [(":status", "200"), ("content-length", str(len(body)))])
            connection.send_data(event.stream_id, body, end_stream=True)
    conn_socket.sendall(connection.data_to_send())
