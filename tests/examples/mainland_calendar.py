"""The mainland exchanges' trading days of 2020, as the example peer should
serve them: Monday to Friday less the exchanges' published holidays."""
import datetime

HOLIDAYS_2020 = {
    "2020-01-01", "2020-01-24", "2020-01-27", "2020-01-28", "2020-01-29", "2020-01-30", "2020-01-31",
    "2020-04-06", "2020-05-01", "2020-05-04", "2020-05-05", "2020-06-25", "2020-06-26", "2020-10-01",
    "2020-10-02", "2020-10-05", "2020-10-06", "2020-10-07", "2020-10-08",
}


def trading_days(first, last):
    """The trading days from first to last ("YYYY-MM-DD", both in 2020)."""
    day = datetime.date.fromisoformat(first)
    end = datetime.date.fromisoformat(last)
    days = []
    while day <= end:
        text = day.isoformat()
        if day.weekday() < 5 and text not in HOLIDAYS_2020:
            days.append(text)
        day += datetime.timedelta(days=1)
    return days
