"""The checker of the Prometheus text format refuses what the format forbids."""

import unittest

import prometheus_text

GOOD = ('# HELP a_total Things.\n# TYPE a_total counter\na_total{directory="/x\\\\y \\"q\\"\\n"} 3\n'
        '# TYPE b gauge\nb{d="1",s="x",} -1.5e3\nb{d="2"} NaN 1700000000000\n')

BAD = {
    "no final line feed": "# TYPE b gauge\nb 1",
    "second TYPE": "# TYPE b gauge\n# TYPE b gauge\nb 1\n",
    "second HELP": "# HELP b x\n# HELP b y\nb 1\n",
    "TYPE after samples": "b 1\n# TYPE b gauge\n",
    "samples apart": "# TYPE b gauge\nb{x=\"1\"} 1\n# TYPE c gauge\nc 1\nb{x=\"2\"} 1\n",
    "sample twice": "b{x=\"1\"} 1\nb{x=\"1\"} 2\n",
    "bad value": "b 1,5\n",
    "no value": "b{x=\"1\"}\n",
    "bad escape": "b{x=\"\\t\"} 1\n",
    "unterminated label": "b{x=\"1} 1\n",
    "reserved label": "b{__name__=\"b\"} 1\n",
    "bad metric name": "9b 1\n",
    "unknown type": "# TYPE b meter\nb 1\n",
    "counter without _total": "# TYPE b counter\nb 1\n",
    "gauge with _total": "# TYPE b_total gauge\nb_total 1\n",
    "negative counter": "# TYPE b_total counter\nb_total -1\n",
}


class PrometheusTextTest(unittest.TestCase):
    def test_good_text(self):
        families = prometheus_text.parse(GOOD)
        self.assertEqual(families["a_total"].type, "counter")
        self.assertEqual(families["a_total"].samples[0][1], {"directory": '/x\\y "q"\n'})
        self.assertEqual(families["b"].values(d="1"), [-1500.0])
        self.assertEqual(len(families["b"].samples), 2)

    def test_bad_texts(self):
        for what, text in BAD.items():
            with self.subTest(what):
                with self.assertRaises(prometheus_text.FormatError):
                    prometheus_text.parse(text)


if __name__ == "__main__":
    unittest.main()
