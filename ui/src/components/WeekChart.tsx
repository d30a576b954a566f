import { Bar, BarChart, Cell, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { formatEur } from "../format";
import { THEME } from "../palette";
import type { DayStats } from "../types";

/** Indexed by weekday number, 0 being Sunday. */
export const WEEKDAY_INITIALS = ["D", "L", "M", "M", "J", "V", "S"] as const;

const TODAY_BAR = "#7c3aed";
const OTHER_BAR = "#3f3f46";

export interface WeekBar {
  date: string;
  label: string;
  /** The bar's height: the day's cost rounded to four decimals. */
  cost: number;
  /** The day's cost as the program answered it; the tooltip rounds this once, as "Aujourd'hui" does. */
  amount: number;
  isToday: boolean;
}

/** The weekday of a YYYY-MM-DD calendar date, read as that date's local midnight. */
function weekdayOf(date: string): number {
  const [year, month, day] = date.split("-").map(Number);
  return new Date(year, month - 1, day).getDay();
}

/** The local calendar date of an instant, YYYY-MM-DD, as the program keys its days. */
export function localDayKey(instant: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${instant.getFullYear()}-${two(instant.getMonth() + 1)}-${two(instant.getDate())}`;
}

/** One bar per day in list order; the highlighted bar is the one of today's local date. */
export function weekBars(days: DayStats[], now: Date): WeekBar[] {
  const today = localDayKey(now);
  return days.map((day) => ({
    date: day.date,
    label: WEEKDAY_INITIALS[weekdayOf(day.date)],
    cost: Math.round(day.cost_eur * 10_000) / 10_000,
    amount: day.cost_eur,
    isToday: day.date === today,
  }));
}

export function WeekChart({ days }: { days: DayStats[] }) {
  const bars = weekBars(days, new Date());
  return (
    <ResponsiveContainer width="100%" height={96}>
      <BarChart data={bars} margin={{ top: 4, right: 0, bottom: 0, left: 0 }}>
        <XAxis
          dataKey="date"
          tickFormatter={(_date: string, index: number) => bars[index]?.label ?? ""}
          axisLine={false}
          tickLine={false}
          tick={{ fill: THEME.muted, fontSize: 10 }}
          interval={0}
          height={20}
        />
        <YAxis hide domain={[0, "dataMax"]} />
        <Tooltip
          cursor={{ fill: "rgba(124,58,237,0.08)", stroke: "none" }}
          contentStyle={{
            background: THEME.surface,
            border: "1px solid #2a2a2a",
            borderRadius: 8,
            fontSize: 11,
            padding: "4px 8px",
          }}
          itemStyle={{ color: THEME.primary, padding: 0 }}
          labelStyle={{ display: "none" }}
          separator=""
          // Formatting the four-decimal height would round twice: 22.57502 € → 22.5750 → 22,57 € beside 22,58 €.
          formatter={(_value, _name, item) => [formatEur((item.payload as WeekBar).amount), ""]}
        />
        <Bar dataKey="cost" name="" radius={[3, 3, 0, 0]}>
          {bars.map((bar) => (
            <Cell key={bar.date} fill={bar.isToday ? TODAY_BAR : OTHER_BAR} />
          ))}
        </Bar>
      </BarChart>
    </ResponsiveContainer>
  );
}
