import hashlib

import pytest

import vantrel


def sha(text: str) -> str:
    return hashlib.sha256(text.encode()).hexdigest()


@pytest.fixture
def A():
    return vantrel.Variable("A")


@pytest.fixture
def B():
    return vantrel.Variable("B")


@pytest.fixture
def C():
    return vantrel.Variable("C")
