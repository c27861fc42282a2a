"""Changes the registry that ovrun sees: the stand-in's directory tree, or Wine's own."""

import os
import shutil
import subprocess


class DirectoryRegistry:
    def __init__(self, directory):
        self.root = directory / "registry"
        self.env = {"OV_REGISTRY_DIR": str(self.root)}

    def path(self, key):
        return self.root.joinpath(*key.split("\\"))

    def set(self, key, name, data):
        self.path(key).mkdir(parents=True, exist_ok=True)
        (self.root / "new").write_bytes(data)
        os.replace(self.root / "new", self.path(key) / (name or "@"))

    def remove(self, key, name):
        (self.path(key) / name).unlink()

    def remove_key(self, key):
        shutil.rmtree(self.path(key))


class WineRegistry:
    env = {}

    @staticmethod
    def reg(*arguments):
        subprocess.run(["wine", "reg", *arguments, "/f"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def set(self, key, name, data):
        self.reg("add", key, *(["/v", name] if name else ["/ve"]), "/t", "REG_BINARY",
                 "/d", data.hex())

    def remove(self, key, name):
        self.reg("delete", key, "/v", name)

    def remove_key(self, key):
        self.reg("delete", key)
