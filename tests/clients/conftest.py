"""What the client tests share: the settings client_runner.py hands over, and the service's
control routes (query timing, the benchmark table)."""

import json
import os
import urllib.request

import pytest

def _environment(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip("run through client_runner.py (%s is not set)" % name)
    return value


@pytest.fixture(scope="session")
def dsn():
    return _environment("QUARLO_TEST_DSN")


@pytest.fixture(scope="session")
def connection_string():
    return _environment("QUARLO_TEST_CONNECTION")


@pytest.fixture(scope="session")
def secret():
    return _environment("QUARLO_TEST_SECRET")


class Control:
    def __init__(self, text):
        self.url, self.token = text.split(" ", 1)

    def post(self, route, body):
        request = urllib.request.Request(
            self.url + "/__quarlo_local/" + route, data=json.dumps(body).encode(), method="POST",
            headers={"x-quarlo-local-admin": self.token, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=120) as answer:
            return answer.read()

    def get(self, route):
        request = urllib.request.Request(
            self.url + "/__quarlo_local/" + route, headers={"x-quarlo-local-admin": self.token})
        with urllib.request.urlopen(request, timeout=120) as answer:
            return json.loads(answer.read())


@pytest.fixture
def control():
    service = Control(_environment("QUARLO_TEST_CONTROL"))
    yield service
    service.post("timing", {"QueuedMillis": 0, "MinRunMillis": 0})
