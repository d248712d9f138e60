"""The placeholders of the shared descriptions: a value that fills nothing (a
misspelt name) or a placeholder left without one would otherwise give a test
other data than it says, silently."""

import pytest

from conftest import fill_placeholders


def test_given_values_then_defaults_and_nothing_else():
    text = "a {x} b {y=2 step 0}\nc {y=2 step 0} {z=}#\n"
    assert fill_placeholders(text, x=1) == "a 1 b 2 step 0\nc 2 step 0 #\n"
    assert fill_placeholders(text, x=-1, y=7, z="0x80") == "a -1 b 7\nc 7 0x80#\n"
    assert fill_placeholders("no placeholder") == "no placeholder"

    with pytest.raises(KeyError, match=r"\{x\}"):
        fill_placeholders(text)
    with pytest.raises(ValueError, match="'Y'"):
        fill_placeholders(text, x=1, Y=7)
    with pytest.raises(ValueError, match="without"):
        fill_placeholders("a {x", x=1)
