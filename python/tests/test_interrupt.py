"""Ctrl-C during a read stops the walk and raises KeyboardInterrupt."""

import _thread
import os
import signal
import threading
import time

import pytest

import veskaron
from conftest import make_data_file, wide_description


def threads():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.parametrize("how", ["signal", "interrupt_main"])
def test_ctrl_c_from_a_thread_stops_a_long_read(data_dir, how):
    make_data_file(data_dir / "long.b", wide_description(frames=20000))
    # Far more than the test waits: some minutes of walking, no columns kept.
    paths = ["long.b"] * 5000
    before = threads()

    def interrupt():
        time.sleep(0.3)
        if how == "signal":
            os.kill(os.getpid(), signal.SIGINT)
        else:
            _thread.interrupt_main()

    for chunk_rows in (None, 100000):
        sender = threading.Thread(target=interrupt)
        sender.start()
        with pytest.raises(KeyboardInterrupt):
            if chunk_rows is None:
                veskaron.read(paths, groups="none")
            else:
                for _ in veskaron.read(paths, groups="none", chunk_rows=chunk_rows):
                    pass
        sender.join()
    # The walk and its workers are gone; the next read runs as ever.
    assert threads() == before
    assert len(veskaron.read("long.b")) == len(veskaron.read(["long.b"]))
