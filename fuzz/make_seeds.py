#!/usr/bin/env python3
"""Seed inputs for tavo_load_json_fuzzer: small valid model files (input_size 1 and 2, random
weights written with few digits so the files stay short) and malformed variants of them.

Usage: make_seeds.py OUTPUT_DIR
"""

import copy
import json
import os
import random
import sys


def model(input_size, rng, width=None):
    width = input_size if width is None else width
    w = lambda: round(rng.uniform(-0.5, 0.5), 2)
    return {
        "model_data": {"model": "SimpleRNN", "input_size": input_size, "skip": 1, "output_size": 1,
                       "unit_type": "LSTM", "num_layers": 1, "hidden_size": 40, "bias_fl": True},
        "state_dict": {
            "rec.weight_ih_l0": [[w() for _ in range(width)] for _ in range(160)],
            "rec.weight_hh_l0": [[w() for _ in range(40)] for _ in range(160)],
            "rec.bias_ih_l0": [w() for _ in range(160)],
            "rec.bias_hh_l0": [w() for _ in range(160)],
            "lin.weight": [[w() for _ in range(40)]],
            "lin.bias": [w()],
        },
    }


def text(m):
    return json.dumps(m, separators=(",", ":"))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20240101)
    seeds = {}

    plain, conditioned = model(1, rng), model(2, rng)
    seeds["valid_plain"] = text(plain)
    seeds["valid_conditioned"] = text(conditioned)

    def variant(name, base, edit):
        m = copy.deepcopy(base)
        edit(m)
        seeds[name] = text(m)

    sd = lambda m: m["state_dict"]

    for value in [0, 3, -1, 2.5, 1.9, True, False, "1", None, [1], 1e300, -1e300,
                  4294967297, 18446744073709551615, -9223372036854775808]:
        variant("input_size_%s" % json.dumps(value).replace('"', "q").replace("[", "a"), plain,
                lambda m, v=value: m["model_data"].__setitem__("input_size", v))

    seeds["bare_input_size_0"] = '{"model_data":{"input_size":0}}'
    seeds["bare_input_size_2"] = '{"model_data":{"input_size":2}}'
    variant("no_model_data", plain, lambda m: m.pop("model_data"))
    variant("no_input_size", plain, lambda m: m["model_data"].pop("input_size"))
    variant("model_data_array", plain, lambda m: m.__setitem__("model_data", [1]))
    variant("no_state_dict", plain, lambda m: m.pop("state_dict"))
    variant("state_dict_array", plain, lambda m: m.__setitem__("state_dict", []))

    for key in ["rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0", "lin.weight", "lin.bias"]:
        short = key.replace("rec.", "").replace("lin.", "lin_").replace("_l0", "")
        variant("missing_" + short, conditioned, lambda m, k=key: sd(m).pop(k))
        variant("not_array_" + short, plain, lambda m, k=key: sd(m).__setitem__(k, 1.5))
        variant("empty_" + short, plain, lambda m, k=key: sd(m).__setitem__(k, []))

    variant("ih_159_rows", plain, lambda m: sd(m)["rec.weight_ih_l0"].pop())
    variant("ih_161_rows", conditioned, lambda m: sd(m)["rec.weight_ih_l0"].append([0, 0]))
    variant("ih_row_of_2_for_1", plain, lambda m: sd(m)["rec.weight_ih_l0"][7].append(0.5))
    variant("ih_row_not_array", plain, lambda m: sd(m)["rec.weight_ih_l0"].__setitem__(3, 0.5))
    variant("hh_row_of_39", plain, lambda m: sd(m)["rec.weight_hh_l0"][159].pop())
    variant("hh_row_of_41", conditioned, lambda m: sd(m)["rec.weight_hh_l0"][0].append(1))
    variant("bias_ih_159", plain, lambda m: sd(m)["rec.bias_ih_l0"].pop())
    variant("bias_hh_161", plain, lambda m: sd(m)["rec.bias_hh_l0"].append(0))
    variant("lin_weight_row_39", plain, lambda m: sd(m)["lin.weight"][0].pop())
    variant("lin_weight_two_rows", plain, lambda m: sd(m)["lin.weight"].append([0] * 40))
    variant("lin_bias_two", plain, lambda m: sd(m)["lin.bias"].append(1))
    variant("string_element", plain, lambda m: sd(m)["rec.weight_hh_l0"][80].__setitem__(5, "x"))
    variant("null_element", conditioned, lambda m: sd(m)["rec.bias_hh_l0"].__setitem__(12, None))
    variant("bool_elements", plain, lambda m: (sd(m)["rec.bias_ih_l0"].__setitem__(0, True),
                                              sd(m)["lin.bias"].__setitem__(0, False)))
    variant("huge_elements", plain, lambda m: (sd(m)["rec.weight_hh_l0"][0].__setitem__(0, 1e300),
                                              sd(m)["lin.bias"].__setitem__(0, -1e300),
                                              sd(m)["rec.bias_hh_l0"].__setitem__(1, 18446744073709551615)))
    seeds["root_array"] = "[" + seeds["valid_plain"] + "]"
    seeds["number_overflow"] = seeds["valid_plain"].replace("[[", "[[1e400,", 1)
    seeds["trailing_garbage"] = seeds["valid_plain"] + " x"
    seeds["trailing_space"] = seeds["valid_plain"] + " \n\t"
    seeds["comment"] = "/* model */" + seeds["valid_plain"]
    seeds["two_values"] = seeds["valid_plain"] + "{}"
    seeds["bom"] = "\ufeff" + seeds["valid_plain"]
    seeds["empty"] = ""
    for fraction in (0.1, 0.5, 0.9, 0.999):
        seeds["truncated_%d" % int(fraction * 1000)] = seeds["valid_conditioned"][: int(len(seeds["valid_conditioned"]) * fraction)]

    for name, content in seeds.items():
        with open(os.path.join(out, name + ".json"), "wb") as f:
            f.write(content.encode("utf-8"))
    print("%d seeds in %s" % (len(seeds), out))


if __name__ == "__main__":
    main()
