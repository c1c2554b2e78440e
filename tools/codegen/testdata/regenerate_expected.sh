#!/bin/sh
# Rewrites the expected output after a deliberate change of the generator; review the diff.
cd "$(dirname "$0")" && rm -rf expected &&
  /usr/bin/python3 -B ../generate_client.py --out expected tiny.service.json &&
  /usr/bin/python3 -B ../generate_client.py --out expected tinyxml.service.json &&
  /usr/bin/python3 -B ../generate_client.py --out expected tinyquery.service.json &&
  /usr/bin/python3 -B ../generate_client.py --out expected tinyrest.service.json
